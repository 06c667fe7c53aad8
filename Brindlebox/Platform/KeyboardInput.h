#pragma once

namespace bx {

// The X11 input context that composes dead keys and Compose sequences reads
// the locale's compose table (thousands of lines) at the first key pressed
// into a text field, so the session's first search key would also pay for
// that. Once installed, the first text field to take the focus has the table
// read a turn of the event loop later, long before a person's first key.
// Other input contexts (input method daemons) are left alone: they would
// take a key fed to them as typed. GUI thread only; installing twice does
// nothing more.
namespace KeyboardInput {
void readComposeTableOnFirstTextFocus();
}

}  // namespace bx
