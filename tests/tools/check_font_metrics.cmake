# Makes the substitute font's metric table afresh from the installed font and compares it byte
# for byte with the committed tools/pack/substitute_font_metrics.h. Removes what it wrote.
if(NOT EXISTS "${FONT}")
    message(FATAL_ERROR "no Liberation Sans Regular at '${FONT}': install fonts-liberation "
                        "(scripts/install-deps.sh linux)")
endif()
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${FONT} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "make_font_metrics.py failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE differs)
file(REMOVE ${OUTPUT})
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "tools/pack/substitute_font_metrics.h is not what make_font_metrics.py "
                        "makes from ${FONT}: run tools/pack/make_font_metrics.py ${FONT} "
                        "tools/pack/substitute_font_metrics.h")
endif()
