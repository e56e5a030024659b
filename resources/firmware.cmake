# stage_firmware(SOURCE OUT FOUND NAMES...): copies each named image found in SOURCE into OUT
# and writes OUT/firmware.qrc listing them under :/data/ROM/. Only what changed is written, so
# a configure over an unchanged tree leaves every file, and the build, as it was; anything else
# in OUT (an image no longer in SOURCE) is removed. FOUND gets the names copied.
function(stage_firmware source out found)
  file(MAKE_DIRECTORY ${out})
  set(entries "")
  set(copied "")
  foreach(name ${ARGN})
    if(source AND EXISTS ${source}/${name})
      configure_file(${source}/${name} ${out}/${name} COPYONLY)
      string(APPEND entries "    <file>${name}</file>\n")
      list(APPEND copied ${name})
    endif()
  endforeach()
  file(GLOB staged RELATIVE ${out} ${out}/*)
  foreach(name ${staged})
    if(NOT name IN_LIST copied AND NOT name STREQUAL "firmware.qrc")
      file(REMOVE_RECURSE ${out}/${name})
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${out}/firmware.qrc
       CONTENT "<RCC>\n  <qresource prefix=\"/data/ROM\">\n${entries}  </qresource>\n</RCC>\n" @ONLY)
  set(${found} ${copied} PARENT_SCOPE)
endfunction()
