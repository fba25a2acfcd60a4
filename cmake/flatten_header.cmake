# cmake -DIN=header -DOUT=file -P flatten_header.cmake
# Copies a public header for the install, where every public header sits in
# one folder: #include "folder/name.h" becomes #include "name.h".
file(READ ${IN} text)
string(REGEX REPLACE "#include \"[a-z_]+/([a-z_]+\\.h)\"" "#include \"\\1\"" text "${text}")
file(WRITE ${OUT} "${text}")
