#include "app/Tervu12.h"

int Tervu12(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return 0;
}
