// qolauncher-svg-render: renders one SVG from outside the program for the
// launcher, within limits of its own, so a document that crashes or stalls
// librsvg ends only this process.
#include "ui/images/svg_child.h"

int main(int argc, char** argv) { return qo::ui::serve_svg_render(argc, argv); }
