// Running a check once for every form of the row expansion.
#pragma once

#include <gtest/gtest.h>

#include "convert/expand.h"

// Runs check with each form of the expansion this processor has, the form
// named in the failure messages. The forms go from the portable one to the
// widest, so the widest is in use afterwards, as it is at start.
template <typename Check>
void WithEveryExpansion(Check check) {
  for (Expansion kind : kEveryExpansion) {
    if (!UseExpansion(kind)) continue;
    SCOPED_TRACE(std::string("expansion ") + ExpansionName(kind));
    check();
  }
}
