#include "shell/app.hpp"

// The program takes no arguments of its own.
int main(int argc, char** argv) { return pemo::app_main(argc, argv); }
