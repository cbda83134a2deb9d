// The program on a Unix desktop with X11: the answer to the command line on the terminal,
// start-up failures on stderr, termination signals turned into a request that the loop reads
// (or that ends the process itself when the loop cannot), and the X server or the window going
// away.
#include "platform.h"

#include <allegro.h>
#include <xalleg.h>  // Required for: _xwin, Allegro's X display and windows

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include <dlfcn.h>    // Required for: dlsym()
#include <fcntl.h>    // Required for: O_CLOEXEC
#include <pthread.h>  // Required for: pthread_create(), pthread_sigmask()
#include <sys/shm.h>  // Required for: shmctl()
#include <unistd.h>   // Required for: _exit(), close_range(), fork(), pipe2(), read()...

#include "forest-fire.xpm"  // Required for: icone_xpm, the window's icon

// The icon Allegro gives its window, as XPM data; its X11 port has it but no header says so.
extern "C" void *allegro_icon;

namespace {

// The window's class (WM_CLASS), by which the desktop matches it with the menu entry: the
// entry's StartupWMClass says the same.
constexpr char CLASSE_DE_FENETRE[] = "forest-fire";

constexpr int DEMANDES_DE_FIN[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
bool ignoree[std::size(DEMANDES_DE_FIN)];  // by the parent's choice, which is kept

// After a request, how long the main thread has to shut Allegro down and end the process before
// the waiting thread ends it without that: the shutdown, like the start-up and every frame,
// waits on the X server, which may have stopped answering.
constexpr auto DELAI_DE_FIN = std::chrono::seconds(3);

// How the process ends, decided once, by the first cause it learns of: the number of the
// request the waiting thread took, or one of the failures below; 0 until then. Whatever comes
// after is dropped, so that one ending shows: a signal's, or a failure's line and status 1,
// never a line and then a signal.
constexpr int FENETRE_DETRUITE = -1;
constexpr int CONNEXION_PERDUE = -2;
constexpr int ECHEC_AU_DEMARRAGE = -3;
constexpr int REQUETE_REFUSEE = -4;
std::atomic<int> fin_decidee{0};

// The ending decided, this one if nothing was decided before.
int decide_la_fin(int cause)
{
    int avant = 0;
    return fin_decidee.compare_exchange_strong(avant, cause) ? cause : avant;
}

// The request decided on, for the loop to read; 0 if none is.
int signal_decide()
{
    return std::max(fin_decidee.load(), 0);
}

// Seen by the main loop's watch or by a failed drawing: the ending is decided only once the X
// server is known to answer still (statut_de_sortie()).
std::atomic<bool> fenetre_perdue{false};

// Allegro's two windows: the one the desktop sees, and the one drawn into inside it.
Window fenetres[2];

// A connection of our own, to hear of the window being destroyed: Allegro's ignores that.
Display *veille = nullptr;
constexpr auto VEILLE = std::chrono::milliseconds(100);  // ten looks at the window a second
std::chrono::steady_clock::time_point prochaine_veille;

#ifdef ALLEGRO_XWINDOWS_WITH_SHM
// Marks for removal each System V shared-memory segment of the machine that retire(id,
// segment) picks.
template <typename Critere>
void retire_les_segments(Critere retire)
{
    shm_info etat;
    const int dernier = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&etat));
    for (int indice = 0; indice <= dernier; ++indice) {
        shmid_ds segment;
        const int id = shmctl(indice, SHM_STAT, &segment);
        if (id >= 0 && retire(id, segment))
            shmctl(id, IPC_RMID, nullptr);
    }
}

// The segments already made by a process of this one's id when it started: an earlier process
// that had the same id made them, and they are not this one's to remove. Noted before any
// thread exists (note_les_segments_d_avant()), and only read after.
std::vector<int> segments_d_avant;

bool est_d_avant(int id)
{
    return std::find(segments_d_avant.begin(), segments_d_avant.end(), id) !=
           segments_d_avant.end();
}
#endif

void note_les_segments_d_avant()
{
#ifdef ALLEGRO_XWINDOWS_WITH_SHM
    const pid_t nous = getpid();
    retire_les_segments([nous](int id, const shmid_ds &segment) {
        if (segment.shm_cpid == nous)
            segments_d_avant.push_back(id);
        return false;
    });
#endif
}

// Marks for removal every System V shared-memory segment that this process made, for the
// endings that leave without Allegro's shutdown (shmat() below marks each as it is made).
// Made by this process, not just named by Allegro, so that nothing of anyone else's is touched.
void marque_nos_segments()
{
#ifdef ALLEGRO_XWINDOWS_WITH_SHM
    const pid_t nous = getpid();
    retire_les_segments([nous](int id, const shmid_ds &segment) {
        return segment.shm_cpid == nous && !est_d_avant(id);
    });
#endif
}

// Removes the System V shared-memory segments that the process of that id made and that nobody
// holds nor has marked for removal: once that process has ended, only a segment it made and
// was killed before attaching (and marking: shmat() below).
void retire_les_segments_laisses_par(pid_t programme)
{
#ifdef ALLEGRO_XWINDOWS_WITH_SHM
    retire_les_segments([programme](int id, const shmid_ds &segment) {
        return segment.shm_cpid == programme && segment.shm_nattch == 0 &&
               (segment.shm_perm.mode & SHM_DEST) == 0 && !est_d_avant(id);
    });
#else
    static_cast<void>(programme);
#endif
}

// SIGKILL between Allegro's shmget() and its shmat(), a few microseconds natively but far more
// under emulation, would leave the segment (1.92 MB) unmarked, and nothing inside a killed
// process runs. So a small process of its own watches this one from outside: forked before any
// thread exists, it holds the read end of a pipe whose write end only this process holds, and
// reads until that is closed, which the kernel does however the process ends; then it removes
// what was left, and ends. It takes no termination request: those sent to the whole process
// group (Ctrl+C in a terminal) are this process's, and its end brings the watcher's.
void lance_le_gardien()
{
#ifdef ALLEGRO_XWINDOWS_WITH_SHM
    int tube[2];
    if (pipe2(tube, O_CLOEXEC) != 0)
        return;
    const pid_t programme = getpid();
    const pid_t gardien = fork();
    if (gardien == 0) {
        for (const int numero : DEMANDES_DE_FIN)
            std::signal(numero, SIG_IGN);
        // Nothing of the program's kept open but the pipe's read end (which may have any
        // number, 0 to 2 included when the program was started with those closed): a pipe read
        // from the program's output ends with it.
        const int lecture = tube[0];
        if ((lecture > 0 && close_range(0, lecture - 1, 0) != 0) ||
            close_range(lecture + 1, ~0U, 0) != 0)
            for (const int descripteur : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, tube[1]})
                if (descripteur != lecture)
                    close(descripteur);
        char octet;
        for (ssize_t lu; (lu = read(lecture, &octet, 1)) != 0;)
            if (lu < 0 && errno != EINTR)
                _exit(EXIT_FAILURE);  // the end unknown: nothing removed
        retire_les_segments_laisses_par(programme);
        _exit(EXIT_SUCCESS);
    }
    close(tube[0]);  // the write end stays open, unwritten, for the life of the process
#endif
}

// Set by the first thread that shows the ending (fin_immediate(), fin_ordonnee()). Allegro's
// input thread and the main loop (two connections) may both see the connection drop, and the
// waiting thread's delay may run out meanwhile: only that first thread writes the line.
std::atomic<bool> fin_en_cours{false};

// For any other thread, once one shows the ending: wait for it to end the process.
void laisse_finir_si_fin_en_cours()
{
    if (fin_en_cours)
        for (;;)
            pause();
}

// Takes the showing of the ending for the calling thread, or waits for the one that has it.
void prend_la_fin()
{
    if (fin_en_cours.exchange(true))
        for (;;)
            pause();
}

// The failures' lines, made before the failure is decided, so that whichever thread ends the
// process writes the one decided.
constexpr std::size_t LONGUEUR_DE_LIGNE = 512;
char ligne_d_echec[LONGUEUR_DE_LIGNE];        // the main thread's only
char ligne_de_refus[LONGUEUR_DE_LIGNE];       // the first refused request's thread's only
std::atomic<const char *> serveur_perdu{""};

void ecrit_la_ligne(int fin)
{
    if (fin == CONNEXION_PERDUE)
        std::fprintf(stderr, "forest-fire: lost the connection to the X server %s\n",
                     serveur_perdu.load());
    else if (fin == ECHEC_AU_DEMARRAGE)
        std::fputs(ligne_d_echec, stderr);
    else if (fin == REQUETE_REFUSEE)
        std::fputs(ligne_de_refus, stderr);
    else
        std::fputs("forest-fire: the window was destroyed by another program\n", stderr);
}

[[noreturn]] void finit_par(int numero);

// Ends the process at once the way decided, without Allegro's shutdown, which cannot run from
// where the X server's news reaches us: Xlib's own handlers call exit(), on whichever thread
// met the news, and Allegro's shutdown then runs under the main thread's feet, or waits for
// ever on a lock that thread holds.
[[noreturn]] void fin_immediate(int fin)
{
    prend_la_fin();
    marque_nos_segments();  // in case it came during start-up, before veille_fin()
    if (fin > 0)
        finit_par(fin);
    ecrit_la_ligne(fin);
    _exit(EXIT_FAILURE);
}

// For the waiting thread, once the main thread has had its time: the ending decided, even when
// another thread that took it is held up, writing the failure's line to a stderr that takes no
// more (a full pipe) say. Its line is that thread's, then.
[[noreturn]] void fin_au_bout_du_delai(int fin)
{
    marque_nos_segments();
    if (fin > 0)
        finit_par(fin);
    if (!fin_en_cours.exchange(true))
        ecrit_la_ligne(fin);
    _exit(EXIT_FAILURE);
}

// On the main thread, the ending decided, after Allegro's shutdown: by the signal, or with the
// failure's line, and then its status to return. The line comes last, so that nothing after it
// waits on the X server.
int fin_ordonnee(int fin)
{
    allegro_exit();
    if (fin > 0)
        finit_par(fin);
    prend_la_fin();
    ecrit_la_ligne(fin);
    return EXIT_FAILURE;
}

// This handler must not return. A request taken before the loss still ends the process by its
// signal: the X server, gone, has nothing left to shut down.
extern "C" int connexion_x_perdue(Display *display)
{
    serveur_perdu = DisplayString(display);
    fin_immediate(decide_la_fin(CONNEXION_PERDUE));
}

// Set once the start-up is over (veille_fin()).
std::atomic<bool> demarrage_fini{false};

// Allegro's two windows: during the start-up, as Allegro makes them (under its lock, which the
// thread that meets an error holds too); after it, as it made them.
bool est_la_fenetre(XID id)
{
    return id != None && (id == fenetres[0] || id == fenetres[1] || id == _xwin.wm_window ||
                          id == _xwin.window);
}

// Drawing into a window that another client has just destroyed is an error, not a reason to
// stop at once: the loop ends at its next pass. Allegro's shutdown then frees what it made for
// that window and meets errors of its own, which mean nothing any more. During the start-up,
// though, Allegro goes on with what the failed request left undefined, or waits for ever for
// the window to be shown: the process ends at once.
// Any other refusal is one the program cannot go on from: an X server that cannot attach the
// picture's shared memory (the program in an IPC namespace of its own, in a container), say.
// Xlib's default handler would print five lines and call exit() from in here, running
// Allegro's shutdown under the feet of the thread that holds Allegro's lock: the process ends
// at once instead, with one line.
std::atomic<bool> refus_pris{false};

extern "C" int erreur_x(Display *display, XErrorEvent *erreur)
{
    if ((erreur->error_code == BadWindow || erreur->error_code == BadDrawable) &&
        est_la_fenetre(erreur->resourceid)) {
        if (!demarrage_fini)
            fin_immediate(decide_la_fin(FENETRE_DETRUITE));
        fenetre_perdue = true;
    }
    if (fenetre_perdue)
        return 0;
    if (refus_pris.exchange(true))  // another thread's refusal ends the process
        for (;;)
            pause();
    char raison[LONGUEUR_DE_LIGNE / 2];
    XGetErrorText(display, erreur->error_code, raison, sizeof raison);
    std::snprintf(ligne_de_refus, sizeof ligne_de_refus,
                  "forest-fire: the X server %s refused request %d.%d: %s\n",
                  DisplayString(display), erreur->request_code, erreur->minor_code, raison);
    fin_immediate(decide_la_fin(REQUETE_REFUSEE));
}

sigset_t ensemble_des_demandes()
{
    sigset_t ensemble;
    sigemptyset(&ensemble);
    for (const int numero : DEMANDES_DE_FIN)
        sigaddset(&ensemble, numero);
    return ensemble;
}

bool est_ignoree(int numero)
{
    for (std::size_t i = 0; i < std::size(DEMANDES_DE_FIN); ++i)
        if (DEMANDES_DE_FIN[i] == numero)
            return ignoree[i];
    return false;
}

// Ends the process the conventional way for that request: its default action (SIGQUIT's
// dumps core where the user allows core files).
[[noreturn]] void finit_par(int numero)
{
    std::signal(numero, SIG_DFL);
    sigset_t seul;
    sigemptyset(&seul);
    sigaddset(&seul, numero);
    pthread_sigmask(SIG_UNBLOCK, &seul, nullptr);
    std::raise(numero);
    _exit(128 + numero);  // not reached
}

// Every thread but this one keeps the requests blocked, so that they all come here, whatever
// the others are doing: Allegro's own handlers, which shut it down inside the signal, never
// run. The main thread shuts Allegro down at its next pass and ends the process; when it is
// held up on an X server that no longer answers, in start-up, in a frame or in that shutdown,
// this thread ends the process in its stead. It never waits on the X server itself.
extern "C" void *attend_les_demandes(void *)
{
    const sigset_t demandes = ensemble_des_demandes();
    int numero = 0;
    while (sigwait(&demandes, &numero) != 0 || est_ignoree(numero)) {
    }
    // A failure decided before the request still ends the process, with its line, in the
    // same time.
    const int fin = decide_la_fin(numero);
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + DELAI_DE_FIN);
    fin_au_bout_du_delai(fin);
}

pthread_t attente;

// A request of the calling thread's own (sent to it alone, with tgkill) or of the process that
// is still pending, taken; 0 if there is none. Ignored ones are dropped.
int demande_en_attente()
{
    const sigset_t demandes = ensemble_des_demandes();
    const timespec sans_attendre{};
    int numero;
    while ((numero = sigtimedwait(&demandes, nullptr, &sans_attendre)) > 0)
        if (!est_ignoree(numero))
            return numero;
    return 0;
}

// At an orderly exit (Esc, a failure) the waiting thread ends and is joined, as every thread of
// the program is, rather than being cut short with the process. After Esc, a request that came
// meanwhile, during Allegro's shutdown say, still ends the process by its signal; after a
// failure, whose line is written, it is dropped.
extern "C" void arrete_l_attente()
{
    pthread_cancel(attente);  // sigwait(), the sleep and pause() are cancellation points
    pthread_join(attente, nullptr);
    if (fin_decidee == 0)
        if (const int numero = demande_en_attente())
            decide_la_fin(numero);
    if (const int numero = signal_decide())
        finit_par(numero);
}

// Allegro's shutdown removes the keyboard while its input thread may still be using it: that
// thread, handling the focus leaving the window (the window goes first), releases every key
// still held through the keyboard driver that the removal has just cleared, and the process dies
// by a segmentation fault. So the keyboard goes first, here, with the input thread held off by
// the lock it handles events under, and no key left held for the focus change to release.
void retire_le_clavier()
{
    XLOCK();
    remove_keyboard();
    XUNLOCK();
}

bool il_est_temps_de_veiller()
{
    const auto maintenant = std::chrono::steady_clock::now();
    if (maintenant < prochaine_veille)
        return false;
    prochaine_veille = maintenant + VEILLE;
    return true;
}

}  // namespace

// The picture that Allegro shares with the X server is a System V segment, which outlives the
// process unless it is removed: Allegro removes it only in its shutdown. Allegro's shmat() comes
// here (a program's own definition comes before the C library's), and the segment is marked for
// removal as soon as this process has it. The kernel keeps a marked segment while someone has
// it attached, and Linux lets the X server attach it still; it goes once neither holds it,
// however the process ends: SIGKILL in the middle of start-up, a crash, the OOM killer.
extern "C" void *shmat(int id, const void *adresse, int options) noexcept
{
    using Shmat = void *(*)(int, const void *, int);
    static const auto shmat_de_la_libc = reinterpret_cast<Shmat>(dlsym(RTLD_NEXT, "shmat"));
    void *const attache = shmat_de_la_libc(id, adresse, options);
    shmid_ds segment;
    if (attache != reinterpret_cast<void *>(-1) && shmctl(id, IPC_STAT, &segment) == 0 &&
        segment.shm_cpid == getpid())
        shmctl(id, IPC_RMID, nullptr);
    return attache;
}

// Allegro waits for its window to be shown by polling its connection for the window's
// MapNotify, and nothing else. Under a window manager, which maps the window itself, a window
// destroyed after Allegro asked for it and before the manager showed it is never shown, and
// no request of Allegro's fails: it would wait for ever. Its connection hears of the window's
// destruction, though (Allegro made the window with StructureNotifyMask): that wait comes
// here, and the start-up ends there as it does when a request fails.
extern "C" Bool XCheckTypedEvent(Display *display, int type, XEvent *evenement)
{
    using Cherche = Bool (*)(Display *, int, XEvent *);
    static const auto de_xlib = reinterpret_cast<Cherche>(dlsym(RTLD_NEXT, "XCheckTypedEvent"));
    const Bool trouve = de_xlib(display, type, evenement);
    XEvent detruite;
    if (!trouve && type == MapNotify && !demarrage_fini && display == _xwin.display &&
        _xwin.wm_window != None &&
        XCheckTypedWindowEvent(display, _xwin.wm_window, DestroyNotify, &detruite)) {
        // As after the start-up: the window is only lost to another program if the server
        // still answers, or connexion_x_perdue() ends the process.
        XSync(display, False);
        fin_immediate(decide_la_fin(FENETRE_DETRUITE));
    }
    return trouve;
}

const char FINS_DU_PROGRAMME[] =
    "Exit status:\n"
    "  0        Esc was pressed, or --help or --version answered\n"
    "  1        a start-up step failed, the X server went away or refused a\n"
    "           request, or another program destroyed the window: one line on\n"
    "           stderr says which\n"
    "  2        a wrong argument\n"
    "  128 + N  signal N arrived: SIGTERM (143, after kill or Ctrl+Alt+End),\n"
    "           SIGINT (130, after Ctrl+C), SIGHUP or SIGQUIT; the program shuts\n"
    "           Allegro down, then ends by that signal, within 3 seconds even when\n"
    "           the X server no longer answers\n";

bool montre_reponse(const char *texte, bool erreur)
{
    // Flushed here, so that a full disk or a closed output is not taken for success.
    std::FILE *sortie = erreur ? stderr : stdout;
    if (std::fputs(texte, sortie) >= 0 && std::fflush(sortie) == 0)
        return true;
    std::fprintf(stderr, "forest-fire: cannot write to the standard %s: %s\n",
                 erreur ? "error" : "output", std::strerror(errno));
    return false;
}

void signale_echec(const char *etape)
{
    const char *display = std::getenv("DISPLAY");
    const char *raison = allegro_error[0] != '\0' ? allegro_error
                         : display == nullptr || display[0] == '\0'
                             ? "DISPLAY is not set, so there is no X server to open a window on"
                             : "Allegro gave no reason; is the X server of DISPLAY running?";
    std::snprintf(ligne_d_echec, sizeof ligne_d_echec, "forest-fire: %s: %s\n", etape, raison);
    fin_ordonnee(decide_la_fin(ECHEC_AU_DEMARRAGE));
}

void retient_les_demandes_de_fin()
{
    note_les_segments_d_avant();
    lance_le_gardien();  // before any thread exists, so that it may fork
    for (std::size_t i = 0; i < std::size(DEMANDES_DE_FIN); ++i) {
        struct sigaction avant;
        sigaction(DEMANDES_DE_FIN[i], nullptr, &avant);
        ignoree[i] = avant.sa_handler == SIG_IGN;
    }
    // Blocked here, before any other thread exists: Allegro's threads inherit the mask and keep
    // it, and so does the waiting thread, which takes the requests with sigwait().
    const sigset_t demandes = ensemble_des_demandes();
    sigset_t avant;
    pthread_sigmask(SIG_BLOCK, &demandes, &avant);
    if (pthread_create(&attente, nullptr, attend_les_demandes, nullptr) != 0) {
        pthread_sigmask(SIG_SETMASK, &avant, nullptr);  // then the requests act as Allegro says
        return;
    }
    // Registered before Allegro registers its shutdown, so that it runs after it: a request
    // that comes while Allegro shuts down is still taken.
    std::atexit(arrete_l_attente);
    // From the first connection, Allegro's start-up's, before any thread of Allegro's exists.
    XSetIOErrorHandler(connexion_x_perdue);
    // An X server that goes away while a request is being written to it fails the write
    // (EPIPE), and Xlib's next look at the connection reports the loss, as it does a read that
    // finds it closed. Left to its default, SIGPIPE would end the process first, with neither
    // the line nor status 1.
    std::signal(SIGPIPE, SIG_IGN);
    XSetErrorHandler(erreur_x);
}

void presente_la_fenetre()
{
    xwin_set_window_name(CLASSE_DE_FENETRE, CLASSE_DE_FENETRE);
    allegro_icon = const_cast<char **>(icone_xpm);  // only read, when the window is made
}

void veille_fin()
{
    fenetres[0] = _xwin.wm_window;
    fenetres[1] = _xwin.window;
    demarrage_fini = true;

    veille = XOpenDisplay(DisplayString(_xwin.display));
    if (veille == nullptr) {
        // Without it, a window destroyed while no fire burns would go unseen, and the process
        // wait for ever with no window.
        std::snprintf(ligne_d_echec, sizeof ligne_d_echec,
                      "forest-fire: cannot watch the window: the X server %s refused a second "
                      "connection\n", DisplayString(_xwin.display));
        // Ended as the loop's end is, the keyboard first.
        laisse_finir_si_fin_en_cours();
        retire_le_clavier();
        std::exit(fin_ordonnee(decide_la_fin(ECHEC_AU_DEMARRAGE)));
    }
    XSelectInput(veille, fenetres[0], StructureNotifyMask | SubstructureNotifyMask);
    XSync(veille, False);
}

bool rend_la_main()
{
    if (signal_decide() != 0 || fenetre_perdue)
        return true;
    if (!il_est_temps_de_veiller())
        return false;
    // A request sent to this thread alone waits for it, unseen by the waiting thread: sent
    // again, to the process. (Allegro's thread blocks every signal: one sent to it alone is
    // lost.)
    if (const int numero = demande_en_attente())
        kill(getpid(), numero);
    if (veille == nullptr)
        return false;
    while (XPending(veille) > 0) {
        XEvent evenement;
        XNextEvent(veille, &evenement);
        if (evenement.type == DestroyNotify && est_la_fenetre(evenement.xdestroywindow.window))
            fenetre_perdue = true;
    }
    return fenetre_perdue;
}

int statut_de_sortie()
{
    laisse_finir_si_fin_en_cours();
    retire_le_clavier();
    if (fenetre_perdue && fin_decidee == 0) {
        // An X server that shuts down destroys every window before it drops its connections:
        // the window is only lost to another program if the server still answers. If it does
        // not, connexion_x_perdue() reports that instead, and the process ends there.
        if (veille != nullptr)
            XSync(veille, False);
        decide_la_fin(FENETRE_DETRUITE);
    }
    if (const int fin = fin_decidee)
        return fin_ordonnee(fin);  // here, on the main thread, rather than inside the signal
    return EXIT_SUCCESS;
}
