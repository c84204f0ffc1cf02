# Draws the icon afresh and compares it byte for byte with the committed resources/orvane.ico.
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "orvane-make-icon failed: ${result}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED}
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
    message(FATAL_ERROR "resources/orvane.ico is not what make_icon.cpp draws; "
                        "rebuild it with the regenerate-icon target")
endif()
