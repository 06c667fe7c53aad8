# The X11 input context reads a compose table; these cases watch it read
# their own table (XCOMPOSEFILE) and type into it through a real X server.
set(BX_AREA_DISCOVER OFF)
add_test(NAME KeyboardUnderX COMMAND ${BX_WITH_XVFB} /usr/bin/env ${BX_AREA_ENV} QT_QPA_PLATFORM=xcb
  XCOMPOSEFILE=${CMAKE_CURRENT_LIST_DIR}/Compose $<TARGET_FILE:${BX_AREA_TARGET}>)
set_tests_properties(KeyboardUnderX PROPERTIES LABELS app_keyboard TIMEOUT 120)
