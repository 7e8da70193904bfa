#include "ui/application.h"

int main(int argc, char** argv) { return quorlin::ui::run_application(argc, argv); }
