# kvel_add_test(NAME SOURCES ... LIBS ... [GUI] [SOUND KIND...])
# One GoogleTest binary, one CTest entry. GUI tests run real Qt widgets on the offscreen platform,
# with the sound server pointed nowhere so a machine's own microphone never feeds the window;
# tests that want sound start a private server and point there themselves. With SOUND, one entry
# NAME_KIND per kind of private server (scripts/test-sound-server.sh), each run alone: real-time
# sound, which a loaded machine would make fall behind.
function(kvel_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;ENV;SOUND" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_GUI)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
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
      # A package the script fetches is kept for the next runs.
      set_tests_properties(${name}_${kind} PROPERTIES
        ENVIRONMENT "${env};SOUND=${kind};KVEL_SOUND_CACHE=${CMAKE_BINARY_DIR}/sound-cache"
        TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE)
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
