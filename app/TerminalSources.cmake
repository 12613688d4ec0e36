# The terminal widget on its own (with the code page it paints through), for the tests and the
# benchmark that must not wait on the rest of app/ to build.
if(NOT TARGET morvik_terminal_widget)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_library(morvik_terminal_widget STATIC
    ${CMAKE_CURRENT_LIST_DIR}/TerminalView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TerminalView.h
    ${CMAKE_CURRENT_LIST_DIR}/TerminalScrollBar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TerminalAccessible.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TerminalText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TerminalLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../port/Cp1252.cpp)
  set_target_properties(morvik_terminal_widget PROPERTIES AUTOMOC ON)
  target_include_directories(morvik_terminal_widget PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(morvik_terminal_widget PUBLIC Qt6::Widgets)
endif()
