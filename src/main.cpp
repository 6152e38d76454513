#include "shell/app.hpp"

// "--help" and "--version" are the program's only arguments.
int main(int argc, char** argv) { return pemo::app_main(argc, argv); }
