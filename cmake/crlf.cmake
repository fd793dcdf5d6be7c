# Copies the text file SOURCE to TARGET with CR LF line ends.
#   cmake -DSOURCE=README.md -DTARGET=README.txt -P crlf.cmake
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET} "${text}")
