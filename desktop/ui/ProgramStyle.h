#pragma once

class QApplication;

// The application's name and the look the fixed-size windows were laid out
// for: the same style and font size on every system. (No display name: it
// would be appended to every window title.)
void applyProgramStyle(QApplication& app);
