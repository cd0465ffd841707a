// The kernel's view of a terminal's line settings, read with the kernel's own
// header. <asm/termbits.h> cannot be included beside <termios.h>, so this
// file includes neither <termios.h> nor anything that brings it in.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tests/platform/pty_support.h"

namespace pty_support {

bool read_kernel_line(int fd, KernelLine* line) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    line->iflag = t.c_iflag;
    line->oflag = t.c_oflag;
    line->cflag = t.c_cflag;
    line->lflag = t.c_lflag;
    line->ispeed = t.c_ispeed;
    line->ospeed = t.c_ospeed;
    line->vmin = t.c_cc[VMIN];
    line->vtime = t.c_cc[VTIME];
    line->speed_in_ospeed = (t.c_cflag & CBAUD) == BOTHER;
    line->input_speed_as_output = (t.c_cflag & CIBAUD) == 0 || (t.c_cflag & CIBAUD) == (BOTHER << IBSHIFT);
    return true;
}

int exclusive_flag(int fd) {
    int excl = 0;
    if (ioctl(fd, TIOCGEXCL, &excl) != 0) return -1;
    return excl;
}

}  // namespace pty_support
