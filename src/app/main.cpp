// Program entry of Tarnwick Launcher.
#include "app/entry_point.h"

int main(int argc, char** argv)
{
    return tw::app::run_entry_point(argc, argv);
}
