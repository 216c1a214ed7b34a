/*
 * Passes the command line to runApplication, whose result becomes the exit code.
 */
#include "presentation/app/startup.h"

int main(int argc, char* argv[])
{
    return quorvel::runApplication(argc, argv);
}
