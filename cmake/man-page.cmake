cmake_minimum_required(VERSION 3.20)
# Makes one manual page from the reference (docs/reference.md), so that the
# options are described in one place: the page's head (HEAD, with the
# version filled in), then every block of the reference between
# "<!-- man: PAGE -->" and "<!-- end man -->", turned into roff by pandoc.
#
#   cmake -DPANDOC=... -DHEAD=dist/vantry.6.md -DREFERENCE=docs/reference.md
#         -DPAGE=vantry -DVERSION=1.0.0 -DOUT=build/man/vantry.6 -P man-page.cmake
file(READ ${HEAD} head)
string(REPLACE "@VANTRY_VERSION@" "${VERSION}" head "${head}")
file(READ ${REFERENCE} rest)
set(start_mark "<!-- man: ${PAGE} -->")
set(end_mark "<!-- end man -->")
string(LENGTH "${start_mark}" start_length)
set(body "")
while(TRUE)
    string(FIND "${rest}" "${start_mark}" at)
    if(at EQUAL -1)
        break()
    endif()
    math(EXPR from "${at} + ${start_length}")
    string(SUBSTRING "${rest}" ${from} -1 rest)
    string(FIND "${rest}" "${end_mark}" end)
    if(end EQUAL -1)
        message(FATAL_ERROR "${REFERENCE}: \"${start_mark}\" without \"${end_mark}\"")
    endif()
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(APPEND body "${block}\n")
    string(SUBSTRING "${rest}" ${end} -1 rest)
endwhile()
if(body STREQUAL "")
    message(FATAL_ERROR "${REFERENCE} has no block for the page ${PAGE}")
endif()
file(WRITE ${OUT}.md "${head}\n${body}")
# The blocks' "###" headings are the page's sections.
execute_process(COMMAND ${PANDOC} --standalone --to man --shift-heading-level-by=-2 ${OUT}.md -o ${OUT}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pandoc could not make ${OUT}")
endif()
