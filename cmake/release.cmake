# The forms of the version and release date that the build's files need,
# from GRIZZEN_RELEASE_YEAR, _MONTH and _DAY and the project's version:
#   generated/version.h          for the programs and the resource file
#   GRIZZEN_RELEASE_DATE_ISO     2026-12-11, for the man pages
#   GRIZZEN_RELEASE_DATE_RFC     Fri, 11 Dec 2026 12:00:00 +0000, for the Debian changelog
#   man/NAME.1 in the build folder, from man/NAME.1.in

set(GRIZZEN_RELEASE_DATE_ISO "${GRIZZEN_RELEASE_YEAR}-${GRIZZEN_RELEASE_MONTH}-${GRIZZEN_RELEASE_DAY}")

# The day of the week (Zeller's congruence, 0 = Saturday).
math(EXPR _month "${GRIZZEN_RELEASE_MONTH}")
math(EXPR _year "${GRIZZEN_RELEASE_YEAR}")
if(_month LESS 3)
  math(EXPR _month "${_month} + 12")
  math(EXPR _year "${_year} - 1")
endif()
math(EXPR _weekday "(${GRIZZEN_RELEASE_DAY} + (13 * (${_month} + 1)) / 5 + ${_year} + ${_year} / 4 - ${_year} / 100 + ${_year} / 400) % 7")
set(_weekdays Sat Sun Mon Tue Wed Thu Fri)
set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _weekdays ${_weekday} _weekday_name)
math(EXPR _month_index "${GRIZZEN_RELEASE_MONTH} - 1")
list(GET _months ${_month_index} _month_name)
set(GRIZZEN_RELEASE_DATE_RFC
    "${_weekday_name}, ${GRIZZEN_RELEASE_DAY} ${_month_name} ${GRIZZEN_RELEASE_YEAR} 12:00:00 +0000")

set(GRIZZEN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${GRIZZEN_GENERATED_DIR}/version.h @ONLY)

# The man pages, with the version and release date in their title lines.
set(GRIZZEN_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(page grizzen.1 grizzen-check.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.in ${GRIZZEN_MAN_DIR}/${page} @ONLY)
endforeach()
