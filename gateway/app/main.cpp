#include "Startup.h"

int main()
{
    return gatewayMain();
}
