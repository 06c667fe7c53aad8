# What the display shows of the real main window: these cases read the X
# server's pixels and send it real input, so ctest runs them only under
# an X server of their own, as ScreenUnderX.
set(screen_home ${CMAKE_CURRENT_BINARY_DIR}/screen-home)
file(MAKE_DIRECTORY ${screen_home}/tmp)
list(APPEND BX_AREA_ENV "HOME=${screen_home}" "XDG_CONFIG_HOME=${screen_home}/config"
  "XDG_CACHE_HOME=${screen_home}/cache" "XDG_DATA_HOME=${screen_home}/data" "TMPDIR=${screen_home}/tmp"
  "BRINDLEBOX_CREDENTIALS_FILE=${screen_home}/credentials" "QTWEBENGINE_DISABLE_SANDBOX=1"
  "BX_SCREEN_SHOTS=${PROJECT_BINARY_DIR}/screen-shots")
set(BX_AREA_DISCOVER OFF)
add_test(NAME ScreenUnderX COMMAND ${BX_WITH_XVFB} -s "-screen 0 1600x1000x24" /usr/bin/env ${BX_AREA_ENV}
  QT_QPA_PLATFORM=xcb $<TARGET_FILE:${BX_AREA_TARGET}>)
set_tests_properties(ScreenUnderX PROPERTIES LABELS app_screen TIMEOUT 600)
# The same under a window manager, which frames and stacks windows itself.
add_test(NAME ScreenUnderXWithWindowManager COMMAND ${BX_WITH_XVFB} -s "-screen 0 1600x1000x24"
  ${CMAKE_CURRENT_LIST_DIR}/with-window-manager.sh /usr/bin/env ${BX_AREA_ENV} QT_QPA_PLATFORM=xcb
  $<TARGET_FILE:${BX_AREA_TARGET}>)
set_tests_properties(ScreenUnderXWithWindowManager PROPERTIES LABELS app_screen TIMEOUT 600)
