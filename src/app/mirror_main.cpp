#include <cstdio>

int main()
{
    std::fputs("quorvane-mirror: not available yet\n", stderr);
    return 2;
}
