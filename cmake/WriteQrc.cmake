# Writes a .qrc listing every file under DIST with the prefix /ui.
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(body "<RCC>\n  <qresource prefix=\"/ui\">\n")
foreach(f ${files})
  string(APPEND body "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND body "  </qresource>\n</RCC>\n")
file(WRITE "${QRC}" "${body}")
