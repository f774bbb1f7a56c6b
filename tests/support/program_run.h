/* Runs of the real program under the tests' X server.
 *
 * Each run gets a fresh folder holding its HOME, XDG_CONFIG_HOME,
 * XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR, with TZ=UTC and MAILCAPS naming
 * an empty mail-capability list of its own, and a folder of
 * photographs holding a copy of the shared Canon PowerShot S40 RAW. The
 * program is started by an argument vector (never a shell) with its
 * standard output and error in files of the run; every wait is bounded,
 * and only the run's own process is ever stopped. A run may drop the
 * rights of root, for tests of what a user without them meets. The environment is the
 * test's (DISPLAY of the suite's server, the sanitizers' options) with
 * those variables replaced.
 *
 * Tests call display_attach() first (display_test.h). */
#ifndef VELT_PROGRAM_RUN_H
#define VELT_PROGRAM_RUN_H

#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#define VELT_PROGRAM_TITLE "Veltrano 0.23.9"

class ProgramRun {
public:
    /* program: the path of the binary; name: the run's folder under the
     * test home (made afresh). */
    ProgramRun(const std::string &program, const std::string &name);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    const std::string &home() const { return home_; }
    /* The folder with the copy of canon-powershot-s40.crw. */
    const std::string &photos() const { return photos_; }
    /* The folder the program starts in, from the next start on ("" the
     * test's own working folder). */
    void set_working_folder(const std::string &folder) { folder_ = folder; }
    /* A variable of the run's environment; unset removes it. */
    void set_env(const std::string &name, const std::string &value) { env_[name] = value; }
    void unset_env(const std::string &name) { env_[name] = std::string(1, '\0'); }

    /* Runs the program, from the next start on, without the rights of
     * root: as the user nobody (65534) when that user can reach the
     * program and the run's folder, which is then handed to it (made its
     * owner's at every start, so files the test adds are its too); else as
     * root without the rights to pass over file permissions. Nothing
     * changes when the test is not root. "" when done, else why not. */
    std::string run_unprivileged();
    /* The user the program runs as. */
    uid_t user() const { return user_; }

    /* Starts the program with these arguments; false when it could not. */
    bool start(const std::vector<std::string> &args);
    /* The program's main window, waited for at most limit seconds
     * (xdotool search --sync --name); 0 when none came. Every limit here
     * is generous: a busy machine is slow, and each wait ends as soon as
     * what it waits for is there. */
    unsigned long wait_window(double limit = 180);
    /* Waits at most limit seconds for a log line carrying exactly this
     * message (woken by the error file's changes, never by a timer); true
     * once it is there. "gui display size 1280x800" tells that the event
     * queue takes input. */
    bool wait_log(const std::string &message, double limit = 180);
    /* The same for the first message that begins with prefix: that
     * message, or "" when none came in time. */
    std::string wait_log_prefix(const std::string &prefix, double limit = 180);
    /* The same for the first message the predicate takes. */
    std::string wait_log_match(const std::function<bool(const std::string &)> &want, double limit = 180);
    /* Waits at most limit seconds for the program to end: its exit code;
     * -1 when it had to be killed or was not started. */
    int wait_exit(double limit = 300);
    /* start and wait_exit together. */
    int run(const std::vector<std::string> &args, double limit = 300);
    bool running() const { return pid_ > 0; }
    /* The run's process id while it runs; -1 before and after. */
    pid_t pid() const { return pid_; }

    /* What it wrote on its standard output and error streams so far. */
    std::string out() const;
    std::string err() const;
    /* The messages of its log lines (the part after the header), in order;
     * lines without a log header (a sanitizer's report) are left out. The
     * lines read before are kept, so each call reads only what came since. */
    std::vector<std::string> log_messages() const;

private:
    std::string program_, home_, photos_, out_path_, err_path_, folder_;
    std::map<std::string, std::string> env_;
    pid_t pid_ = -1;
    enum { AS_IS, AS_NOBODY, WITHOUT_OVERRIDE } privileges_ = AS_IS;
    uid_t user_ = 0;
    /* the log's messages read so far, and how many bytes of the file they
     * came from (whole lines only) */
    mutable std::vector<std::string> messages_;
    mutable off_t read_to_ = 0;
};

/* True when the first message of a list is followed by the others in
 * order (other messages may stand between them). */
bool messages_in_order(const std::vector<std::string> &log, const std::vector<std::string> &wanted);

struct DisplayGeometry;
/* Waits at most limit seconds for the develop view's loupe, while it shows
 * no picture, to say under "Opening..." words for which want holds (the
 * program logs "loupe words X Y W H: <words>" when what it draws there
 * changes), and then for those words to be on the screen: ink within their
 * box of the program's window at g. The words found into *words (when
 * given); true once they were seen. */
bool loupe_says(ProgramRun &run, const DisplayGeometry &g, const std::function<bool(const std::string &)> &want,
                double limit, std::string *words = nullptr);

#endif
