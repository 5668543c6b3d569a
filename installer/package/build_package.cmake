# Builds the installation package: stages the files under STAGE in the installed layout, authors
# the database with wixl, then applies what wixl cannot express (amendments.sql, Error.idt).
# Run as: cmake -DSTAGE=… -DOUTPUT=… -DVERSION=… -DPRODUCT_CODE=… -DPACKAGE_DIR=…
#   -DZEMBROLINE=… -DCONFIGURATOR=… -DAPO=… -DBOOTSTRAP=… -DFONTS_DIR=… -DICON=… -DRESPONSE=…
#   -DWORD_COUNT_TOOL=… -DDIALOG_PICTURES=… -P build_package.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var STAGE OUTPUT VERSION PRODUCT_CODE PACKAGE_DIR ZEMBROLINE CONFIGURATOR APO BOOTSTRAP FONTS_DIR ICON RESPONSE
            WORD_COUNT_TOOL DIALOG_PICTURES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_package: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
set(files ${PACKAGE_DIR}/files)
# <destination under the install folder>=<source>; fonts and licence texts are the machine's own.
set(noto_copyright /usr/share/doc/fonts-noto-core/copyright)
set(layout
  "Zembroline.exe=${ZEMBROLINE}"
  "TallomirEndpointConfigurator.exe=${CONFIGURATOR}"
  "TallomirAPO.dll=${APO}"
  "TallomirAPO.inf=${files}/TallomirAPO.inf"
  "Zembroline.ico=${ICON}"
  "LICENSE.rtf=${files}/LICENSE.rtf"
  "THIRD-PARTY-NOTICES.txt=${files}/THIRD-PARTY-NOTICES.txt"
  "assets/content/bootstrap.json=${BOOTSTRAP}"
  "assets/sofa/LICENSE.txt=/usr/share/common-licenses/Apache-2.0"
  "assets/sofa/NOTICE.md=${files}/sofa-NOTICE.md"
  "assets/convolution/small-room-demo.wav=${RESPONSE}"
  "assets/convolution/README.txt=${files}/convolution-README.txt"
  "assets/fonts/NotoSans-VariableFont_wdth,wght.ttf=${FONTS_DIR}/NotoSans-VariableFont_wdth,wght.ttf"
  "assets/fonts/NotoSans-SemiBold.ttf=${FONTS_DIR}/NotoSans-SemiBold.ttf"
  "assets/fonts/NotoSans-Bold.ttf=${FONTS_DIR}/NotoSans-Bold.ttf"
  "assets/fonts/NotoSans-Black.ttf=${FONTS_DIR}/NotoSans-Black.ttf"
  "assets/fonts/NotoSans-OFL.txt=${noto_copyright}"
  "assets/fonts/CascadiaCode.ttf=${FONTS_DIR}/CascadiaCode.ttf"
  "assets/fonts/CascadiaCode-LICENSE.txt=/usr/share/doc/fonts-noto-mono/copyright"
  "assets/fonts/README.txt=${files}/fonts-README.txt"
  "licenses/pitch/SoundTouch-LICENSE.txt=/usr/share/common-licenses/LGPL-2.1"
  "licenses/pitch/NOTICE.txt=${files}/pitch-NOTICE.txt"
  "licenses/sofa-reader/libmysofa-LICENSE.txt=/usr/share/common-licenses/BSD"
  "licenses/sofa-reader/zlib-LICENSE.txt=/usr/share/doc/zlib1g/copyright")
foreach(entry IN LISTS layout)
  string(FIND "${entry}" "=" split)
  string(SUBSTRING "${entry}" 0 ${split} destination)
  math(EXPR after "${split} + 1")
  string(SUBSTRING "${entry}" ${after} -1 source)
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "build_package: ${source} is missing (for ${destination})")
  endif()
  get_filename_component(folder "${STAGE}/${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  # Links (the build's font folder) are followed: the package carries the files themselves.
  file(REAL_PATH "${source}" resolved)
  file(COPY_FILE "${resolved}" "${STAGE}/${destination}")
endforeach()

set(draft ${OUTPUT}.draft)
file(REMOVE ${draft})
# wixl reads sources relative to its working folder. While it compresses the programs into the
# cabinet, the C library's allocator would hand the top of its heap back to the system and take it
# again tens of thousands of times (three quarters of wixl's time, most of it in the kernel, for a
# sanitizer build's programs); a larger top pad keeps that memory. The package is the same.
execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=glibc.malloc.top_pad=67108864
                        wixl -a x64 -D Stage=. -D Version=${VERSION} -D ProductCode=${PRODUCT_CODE}
                        -o ${draft} ${PACKAGE_DIR}/Zembroline.wxs
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE status ERROR_VARIABLE wixl_errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wixl failed: ${wixl_errors}")
endif()
file(STRINGS ${PACKAGE_DIR}/amendments.sql statements)
foreach(statement IN LISTS statements)
  if(statement MATCHES "^--" OR statement STREQUAL "")
    continue()
  endif()
  string(REPLACE "@VERSION@" "${VERSION}" statement "${statement}")
  execute_process(COMMAND msibuild ${draft} -q "${statement}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msibuild failed on: ${statement}\n${errors}")
  endif()
endforeach()
execute_process(COMMAND msibuild ${draft} -i ${PACKAGE_DIR}/Error.idt RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msibuild could not import the error texts")
endif()

# The package's own dialogs, which wixl cannot author: their tables are imported as they stand,
# the pictures as the Binary rows' data, and the licence agreement (as the setup program shows it)
# into the first dialog's scrolling text. RTF ignores line breaks, and a table text holds none.
set(dialogs ${OUTPUT}.dialogs)
file(REMOVE_RECURSE ${dialogs})
file(MAKE_DIRECTORY ${dialogs}/Binary)
file(GLOB dialog_tables ${PACKAGE_DIR}/dialogs/*.idt)
file(COPY ${dialog_tables} DESTINATION ${dialogs})
file(GLOB pictures ${DIALOG_PICTURES}/*.ibd)
file(COPY ${pictures} DESTINATION ${dialogs}/Binary)
file(READ ${STAGE}/LICENSE.rtf licence)
string(REPLACE "\r" "" licence "${licence}")
string(REPLACE "\n" " " licence "${licence}")
string(REPLACE "\t" " " licence "${licence}")
file(READ ${dialogs}/Control.idt controls)
string(REPLACE "@LICENCE_RTF@" "${licence}" controls "${controls}")
file(WRITE ${dialogs}/Control.idt "${controls}")
foreach(table TextStyle Binary UIText CheckBox RadioButton Dialog Control ControlEvent ControlCondition EventMapping)
  execute_process(COMMAND msibuild ${draft} -i ${dialogs}/${table}.idt WORKING_DIRECTORY ${dialogs}
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "msibuild could not import the dialog table ${table}: ${errors}")
  endif()
endforeach()
# Long file names, files compressed in a cabinet; wixl writes 10 (also "no elevation needed").
# libmsi keeps a few of its own allocations to the end, which a sanitizer build's leak check
# would count against the tool.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${WORD_COUNT_TOOL} ${draft} 2
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The package's word count could not be written: ${errors}")
endif()
file(RENAME ${draft} ${OUTPUT})
