# The driver runs the real application under an X server of its own against the test IMAP
# server and the counting web server; the primitives need neither.
add_dependencies(${BX_AREA_TARGET} brindlebox)
list(APPEND BX_AREA_ENV "BX_BRINDLEBOX_APP=${PROJECT_BINARY_DIR}/Brindlebox/brindlebox"
  "BX_COUNT_SERVER=${PROJECT_SOURCE_DIR}/scripts/count-server.py")
# The stand-in HTML helper, which answers anything with HTML: a second start
# given it shows whether the application asks about a body again.
add_dependencies(${BX_AREA_TARGET} brindlebox-html bx_fake_html_helper)
list(APPEND BX_AREA_ENV "BX_FAKE_HTML_HELPER=${PROJECT_BINARY_DIR}/tests/bx_fake_html_helper")
