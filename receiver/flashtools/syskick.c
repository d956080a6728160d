/*
 * syskick: reboot, halt and power-off for images started from multiboot
 * storage. The name it runs under picks the action (.../reboot, .../halt,
 * .../poweroff; anything else restarts). On the receiver it carries its own
 * start-up code and system calls, so it runs whatever C library an image has.
 */

#define CMD_RESTART 0x01234567UL
#define CMD_HALT 0xCDEF0123UL
#define CMD_POWER_OFF 0x4321FEDCUL
#define REBOOT_MAGIC1 0xFEE1DEADUL
#define REBOOT_MAGIC2 672274793UL
#define SIG_HUP 1
#define SIG_KILL 9
#define SIG_TERM 15

/* ---- System calls ------------------------------------------------------- */
#if defined(__powerpc__) && !defined(__powerpc64__)

enum { NR_exit = 1, NR_sync = 36, NR_kill = 37, NR_setpgid = 57, NR_reboot = 88, NR_nanosleep = 162,
       NR_rt_sigaction = 173 };

long sys_errno;
char** environ;

/* A failed call sets the summary-overflow bit in CR0 and returns the error number. */
static long syscall4(long nr, long a, long b, long c, long d)
{
    register long r0 __asm__("r0") = nr;
    register long r3 __asm__("r3") = a;
    register long r4 __asm__("r4") = b;
    register long r5 __asm__("r5") = c;
    register long r6 __asm__("r6") = d;
    unsigned long cr;
    __asm__ volatile("sc\n\tmfcr %0"
                     : "=r"(cr), "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
                     :
                     : "memory", "cr0", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer");
    if (cr & 0x10000000UL) {
        sys_errno = r3;
        return -1;
    }
    return r3;
}

static void ignore_signal(int sig)
{
    /* The kernel's sigaction layout on 32-bit PowerPC: handler, flags, restorer, mask. */
    struct {
        unsigned long handler, flags, restorer, mask[2];
    } act;
    act.handler = 1; /* SIG_IGN */
    act.flags = 0;
    act.restorer = 0;
    act.mask[0] = 1UL << (sig - 1);
    act.mask[1] = 0;
    syscall4(NR_rt_sigaction, sig, (long)&act, 0, 8);
}

static void new_process_group(void) { syscall4(NR_setpgid, 0, 0, 0, 0); }
static void kill_all(int sig) { syscall4(NR_kill, -1, sig, 0, 0); }
static void sync_disks(void) { syscall4(NR_sync, 0, 0, 0, 0); }

static void sleep_one_second(void)
{
    long ts[2] = {1, 0};
    syscall4(NR_nanosleep, (long)ts, 0, 0, 0);
}

static void reboot_box(unsigned long cmd)
{
    syscall4(NR_reboot, (long)REBOOT_MAGIC1, (long)REBOOT_MAGIC2, (long)cmd, 0);
}

static __attribute__((noreturn)) void exit_now(int status)
{
    for (;;)
        syscall4(NR_exit, status, 0, 0, 0);
}

int main(int argc, char** argv);

/* The kernel leaves argc, argv[], NULL, envp[] at the stack pointer. */
__attribute__((noreturn, used)) static void start_c(long* sp)
{
    int argc = (int)sp[0];
    char** argv = (char**)(sp + 1);
    environ = argv + argc + 1;
    exit_now(main(argc, argv));
}

__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "  mr 3, 1\n"         /* initial stack pointer: argc */
        "  clrrwi 1, 1, 4\n"  /* 16-byte aligned stack */
        "  li 0, 0\n"
        "  stwu 0, -16(1)\n"  /* terminate the back chain */
        "  b start_c\n");

#else /* Host build for the receiver simulator: the C library's calls. */

#define _DEFAULT_SOURCE
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void ignore_signal(int sig) { signal(sig, SIG_IGN); }
static void new_process_group(void) { setpgid(0, 0); }
static void kill_all(int sig) { kill(-1, sig); }
static void sync_disks(void) { sync(); }
static void sleep_one_second(void)
{
    struct timespec ts = {1, 0};
    nanosleep(&ts, 0);
}
static void reboot_box(unsigned long cmd) { syscall(SYS_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, cmd, 0); }

#endif

/* ---- The run ------------------------------------------------------------ */

static int ends_with(const char* s, unsigned long len, const char* tail, unsigned long tail_len)
{
    if (len < tail_len)
        return 0;
    for (unsigned long i = 0; i < tail_len; i++)
        if (s[len - tail_len + i] != tail[i])
            return 0;
    return 1;
}

static unsigned long command_for(const char* name)
{
    unsigned long len = 0;
    while (name[len])
        len++;
    if (ends_with(name, len, "reboot", 6))
        return CMD_RESTART;
    if (ends_with(name, len, "halt", 4))
        return CMD_HALT;
    if (ends_with(name, len, "poweroff", 8))
        return CMD_POWER_OFF;
    return CMD_RESTART;
}

int main(int argc, char** argv)
{
    (void)argc;

    /* Survive our own kill-all, and the hang-up when the telnet session dies. */
    ignore_signal(SIG_TERM);
    ignore_signal(SIG_HUP);
    new_process_group();

    kill_all(SIG_TERM);
    sleep_one_second();
    sync_disks();
    kill_all(SIG_KILL);
    sleep_one_second();
    sync_disks();

    reboot_box(command_for(argv[0] ? argv[0] : ""));
    return 0; /* without the right to reboot: nothing more to do */
}
