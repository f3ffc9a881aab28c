// The launcher's look for the whole application: the UI font and the style sheet.
#pragma once

class QApplication;

namespace tw::gui {

// Registers the font of the resource folder (a missing file is logged; the sheet then falls back to a
// sans-serif family) and applies the style sheet; the application keeps the platform's style. Before any
// window exists.
void install_look(QApplication& app);

// The window scales with the display's scale (125 %, 150 %, 200 %, per monitor) at exactly that factor,
// and pictures take their @2x drawings there. Before the application object exists.
void enable_display_scaling();

// The window paints with Qt's raster engine only. On X11 Qt otherwise probes GLX as the application
// starts, which loads the system's OpenGL driver for nothing (Mesa with LLVM on a plain X server: about
// a third of the start and 50 MiB of resident memory). A value the environment already gives stays.
// Before the application object exists.
void skip_opengl_probe();

} // namespace tw::gui
