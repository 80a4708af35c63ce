/* Preloaded into the program: flock as a file system that keeps no file
   locks answers it, for every file. */
#include <errno.h>

int flock(int fd, int operation)
{
    (void)fd;
    (void)operation;
    errno = ENOLCK;
    return -1;
}
