// The launcher's look for its message boxes and questions.
#pragma once

class QMessageBox;

namespace tw::gui {

// The height of a box's own title row.
inline constexpr int DIALOG_TITLE_HEIGHT = 30;

// A frameless box in the dark colours of the style sheet, whichever window opens it, with a title row
// of its own: the box's title, a drawn close control and a place to drag the box by. Window managers
// that add minimise and maximise to every dialog (openbox does, whatever the window's hints say) then
// have no frame to add them to.
void dress_dialog(QMessageBox& box);

} // namespace tw::gui
