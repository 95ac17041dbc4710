// Calls functions that live elsewhere: a versioned import from libc and an
// unversioned one that nothing defines.
#include <stdio.h>

void movra_rv_missing(void);

void movra_rv_importer(void)
{
    puts("movra");
    movra_rv_missing();
}
