# cmake -DIN=header -DOUT=file -DHEADERS=a/x.h,b/y.h -P flatten_header.cmake
# Copies a public header for the install, where the public headers sit side
# by side in one folder: every mention of one of HEADERS by its path in the
# source tree, in an include or in a comment, becomes its bare name.
file(READ ${IN} text)
string(REPLACE "," ";" headers "${HEADERS}")
foreach(header ${headers})
  get_filename_component(name ${header} NAME)
  string(REPLACE "${header}" "${name}" text "${text}")
endforeach()
file(WRITE ${OUT} "${text}")
