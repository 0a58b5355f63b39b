# Writes programs.js for the playground page: the code of jflat.wasm and
# junflat.wasm as hexadecimal text, in the global JFLAT_PROGRAM_CODE, so
# that a page opened from the file system (where it may fetch nothing) has
# the programs too. A page that is served fetches the .wasm files instead
# and never loads this one. Run as
#   cmake -DJFLAT=jflat.wasm -DJUNFLAT=junflat.wasm -DOUTPUT=programs.js -P web_programs.cmake

file(READ ${JFLAT} _jflat_code HEX)
file(READ ${JUNFLAT} _junflat_code HEX)
file(WRITE ${OUTPUT}
     "// Made by the build from jflat.wasm and junflat.wasm: not to be edited.\n"
     "'use strict';\n"
     "const JFLAT_PROGRAM_CODE = {\n"
     "  jflat: '${_jflat_code}',\n"
     "  junflat: '${_junflat_code}',\n"
     "};\n")
