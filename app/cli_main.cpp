#include "app/cli.h"

int main(int argc, char** argv) {
    return vornquist::run_cli(argc, argv);
}
