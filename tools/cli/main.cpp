#include "cli/CliApp.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return velkor::cli::CliApp(std::cin, std::cout, std::cerr).run(args);
}
