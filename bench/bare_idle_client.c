/* The yardstick of bench/idle_wakeups.sh: a program that does what an idle
 * daemon must and nothing more.
 *
 * bare_idle_client x11   a window, the CLIPBOARD selection owned, then
 *                        blocking in XNextEvent (DISPLAY must be set)
 * bare_idle_client tcp   a listening socket on 127.0.0.1, then blocking in
 *                        accept
 * Prints "ready" once it waits. */

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef BARE_X11
#include <X11/Xlib.h>

static int run_x11(void) {
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "bare_idle_client: cannot open the display\n");
        return 1;
    }
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    XSync(display, False);
    puts("ready");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

#endif

static int run_tcp(void) {
    int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listening < 0 || bind(listening, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listening, 16) != 0) {
        perror("bare_idle_client: listen");
        return 1;
    }
    puts("ready");
    fflush(stdout);
    for (;;) {
        int connection = accept(listening, NULL, NULL);
        if (connection >= 0) {
            close(connection);
        }
    }
}

int main(int argc, char **argv) {
#ifdef BARE_X11
    if (argc == 2 && strcmp(argv[1], "x11") == 0) {
        return run_x11();
    }
#endif
    if (argc == 2 && strcmp(argv[1], "tcp") == 0) {
        return run_tcp();
    }
    fprintf(stderr, "usage: bare_idle_client x11|tcp\n");
    return 2;
}
