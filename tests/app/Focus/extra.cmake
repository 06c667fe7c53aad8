# The real main window and its sheets driven by real keys (xdotool) under an
# X server of their own and a window manager that activates and stacks the
# windows; the focus ring is read from the screen's pixels.
set(focus_home ${CMAKE_CURRENT_BINARY_DIR}/focus-home)
file(MAKE_DIRECTORY ${focus_home}/tmp)
list(APPEND BX_AREA_ENV "HOME=${focus_home}" "XDG_CONFIG_HOME=${focus_home}/config"
  "XDG_CACHE_HOME=${focus_home}/cache" "XDG_DATA_HOME=${focus_home}/data" "TMPDIR=${focus_home}/tmp"
  "BRINDLEBOX_CREDENTIALS_FILE=${focus_home}/credentials" "QTWEBENGINE_DISABLE_SANDBOX=1")
set(BX_AREA_DISCOVER OFF)
add_test(NAME FocusUnderXWithWindowManager COMMAND ${BX_WITH_XVFB} -s "-screen 0 1600x1000x24"
  ${PROJECT_SOURCE_DIR}/tests/app/Screen/with-window-manager.sh /usr/bin/env ${BX_AREA_ENV} QT_QPA_PLATFORM=xcb
  $<TARGET_FILE:${BX_AREA_TARGET}>)
set_tests_properties(FocusUnderXWithWindowManager PROPERTIES LABELS app_focus TIMEOUT 600)
