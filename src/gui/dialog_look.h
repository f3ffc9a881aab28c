// The launcher's look for its message boxes and questions.
#pragma once

class QMessageBox;

namespace tw::gui {

// A title bar with only the close control (a box is neither minimised nor maximised) and the dark
// colours of the style sheet, whichever window opens the box.
void dress_dialog(QMessageBox& box);

} // namespace tw::gui
