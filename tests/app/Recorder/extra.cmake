# The page tests load pages in the real engine (offscreen, as root without
# its sandbox).
list(APPEND BX_AREA_ENV "QTWEBENGINE_DISABLE_SANDBOX=1")
