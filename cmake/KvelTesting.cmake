# SPDX-License-Identifier: GPL-3.0-or-later
# kvel_add_test(NAME SOURCES ... LIBS ... [GUI] [SERIAL] [SOUND KIND...] [DISPLAYS KIND...])
# One GoogleTest binary, one CTest entry. GUI tests run real Qt widgets on the offscreen platform,
# with the sound server pointed nowhere so a machine's own microphone never feeds the window;
# tests that want sound start a private server and point there themselves. With SOUND, one entry
# NAME_KIND per kind of private server (scripts/test-sound-server.sh), each run alone: real-time
# sound, which a loaded machine would make fall behind. With DISPLAYS, a further entry NAME_KIND
# per kind of display server a desktop runs (x11: Xvfb, wayland: headless weston), each on a
# private server of its own (tests/support/with-display.sh). SERIAL runs every entry alone.
# Every test links the shared fixtures, kvel_test_support (tests/support).
set(KVEL_WITH_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/../tests/support/with-display.sh)
function(kvel_add_test name)
  cmake_parse_arguments(T "GUI;SERIAL" "TIMEOUT" "SOURCES;LIBS;ENV;SOUND;DISPLAYS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kvel_test_support GTest::gtest GTest::gmock)
  if(NOT T_GUI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    # The GUI tests' main settles the display connection before the application goes.
    target_link_libraries(${name} PRIVATE kvel_widgets)
  endif()
  set(env ${T_ENV})
  if(T_GUI)
    list(APPEND env QT_QPA_PLATFORM=offscreen PULSE_SERVER=unix:/nonexistent/kvel-tests/native)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SOUND)
    foreach(kind ${T_SOUND})
      add_test(NAME ${name}_${kind} COMMAND ${name})
      set_tests_properties(${name}_${kind} PROPERTIES
        ENVIRONMENT "${env};SOUND=${kind}"
        TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE)
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(entries ${name})
  foreach(kind ${T_DISPLAYS})
    add_test(NAME ${name}_${kind} COMMAND ${KVEL_WITH_DISPLAY} ${kind} $<TARGET_FILE:${name}>)
    list(APPEND entries ${name}_${kind})
  endforeach()
  foreach(entry ${entries})
    if(env)
      set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${env}")
    endif()
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_SERIAL)
      set_tests_properties(${entry} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()
