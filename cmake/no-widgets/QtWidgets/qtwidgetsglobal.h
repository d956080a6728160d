// Every QtWidgets header includes this one first; the core library sees it
// instead of Qt's, so a widget header in core code stops the build.
#error "The core library must not use QtWidgets: put window code in desktop/ui"
