/*
 * Passes the command line on unchanged and returns the exit status.
 */
#include "program/Tervu12.h"

int main(int argc, char** argv)
{
    return Tervu12(argc, argv);
}
