/* Asks an X window to close as a window manager's close button does: sends it
 * the WM_DELETE_WINDOW client message.
 *
 *   close_window --atoms       creates the window-manager atoms (WM_PROTOCOLS,
 *                              WM_DELETE_WINDOW, WM_STATE) on a display that has
 *                              no window manager, and stays connected so that
 *                              the server keeps them; start it before the
 *                              program, which only looks for existing atoms,
 *                              and end it afterwards
 *   close_window <window id>   sends the close request */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s --atoms | <window id>\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);

    if (display == NULL)
    {
        fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    if (strcmp (argv[1], "--atoms") == 0)
    {
        XInternAtom (display, "WM_PROTOCOLS", False);
        XInternAtom (display, "WM_DELETE_WINDOW", False);
        XInternAtom (display, "WM_STATE", False);
        XSync (display, False);
        printf ("atoms ready\n");
        fflush (stdout);

        for (;;)
            pause();
    }

    Window window = (Window) strtoul (argv[1], NULL, 0);
    XEvent event = { 0 };
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return 0;
}
