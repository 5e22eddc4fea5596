// Quorvil's entry.
#include "chat/door_main.h"

// Passes the arguments on unchanged; a value run_door returns becomes the exit code.
int main(int argc, char** argv) {
    return quorvil::run_door(argc, argv);
}
