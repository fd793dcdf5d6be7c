# A test that always fails with MESSAGE: stands in for tests that could not
# be built.   cmake -DMESSAGE=text -P fail.cmake
message(FATAL_ERROR "${MESSAGE}")
