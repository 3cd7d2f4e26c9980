/*
 * Drives the Flash page: it tracks the monitor's disk list, the protected system disks, the shared
 * release check, image preparation and one card write, and emits a signal after each real change.
 * Blocking work goes through Worker::run, whose completion callbacks return to this object and
 * start the next step. A write runs in this order: requestWrite prepares if needed and opens a
 * confirmation; writeConfirmed re-hashes the image; afterImageCheck blocks mounts, re-checks the
 * card and unmounts it; afterUnmount opens the raw device; afterOpen re-checks and writes;
 * afterWrite ejects. failRun and endRun close up. sequenceRunning_ and stopRequested_ are shared
 * by these steps, so one sequence runs at a time and a stop is seen between steps.
 */
#include "MorvexUI/Flash/FlashModel.h"

#include "MorvexCore/Flash/AuthOpen.h"
#include "MorvexCore/Flash/FlashError.h"
#include "MorvexCore/Flash/SystemDiskMonitor.h"
#include "MorvexCore/Flash/SystemDisks.h"
#include "MorvexCore/Shared/Hashing.h"
#include "MorvexCore/Shared/TrustedKeys.h"
#include "MorvexUI/Base/ErrorMessage.h"
#include "MorvexUI/Base/Worker.h"
#include "MorvexUI/Flash/ProgressThrottle.h"
#include "MorvexUI/Model/AppModel.h"
#include "MorvexUI/Update/UpdateModel.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvex {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Only the exact value "1" turns disk images on. Unset, empty, "0" or "true" all leave them off.
bool readAllowDiskImages() {
    const char* value = std::getenv("MORVEX_ALLOW_DISK_IMAGES");
    return value && std::string(value) == "1";
}

// The file still holds the bytes it held when it was prepared. A stop (the
// launcher quits) ends the hashing of a large image within a read.
bool imageUnchanged(const PreparedImage& image, std::stop_token stop) {
    // A size mismatch answers false before any byte is hashed, so a truncated or grown file costs
    // no full read.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(image.url, error);
    if (error || size != image.size)
        return false;
    try {
        // The progress callback throws Cancelled to leave sha256OfFile early. It is rethrown below
        // so the worker reports a cancellation, not a changed file.
        return sha256OfFile(image.url, [&stop](std::uint64_t) {
                   if (stop.stop_requested())
                       throw Cancelled();
               }) == image.sha256;
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        // Any other failure while reading, such as a removed file, counts as changed.
        return false;
    }
}

// The four entries of each text below follow the same language order.
const LocalizedText imageChangedText{
    "The image file changed since it was checked; nothing was written. Write again to check it "
    "anew.",
    "镜像文件在校验之后发生了变化，没有写入任何内容。请重新写入，以便再次校验。",
    "検証後にイメージファイルが変更されたため、書き込みは行われませんでした。書き込みをやり直して"
    "再検証してください。",
    "映像檔檔案在驗證之後發生了變化，沒有寫入任何內容。請重新寫入，以便再次驗證。"};

const LocalizedText updateInstallingText{
    "Morvex is installing an update and restarts in a moment; write the card once it has "
    "restarted.",
    "Morvex 正在安装更新，稍后会重新启动；请在重新启动后再写入卡片。",
    "Morvexはアップデートをインストール中で、まもなく再起動します。再起動してからカードに書き込んで"
    "ください。",
    "Morvex 正在安裝更新，稍後會重新啟動；請在重新啟動後再寫入卡片。"};

const LocalizedText notWrittenTitle{"The card was not written", "没有写入卡片",
                                    "カードには書き込みませんでした", "沒有寫入卡片"};

const LocalizedText noReleaseText{"The latest release cannot be found", "找不到最新版本",
                                  "最新リリースが見つかりません", "找不到最新版本"};

// Stands in when the system's disk events cannot be set up: no disk is
// offered, and starting says why.
class UnavailableDiskMonitor final : public DiskMonitor {
public:
    explicit UnavailableDiskMonitor(std::system_error error) : error_(std::move(error)) {}
    // Each start rethrows the saved error. FlashModel::start then logs it and never creates a
    // socket notifier, because descriptor answers -1.
    void start() override { throw error_; }
    int descriptor() const override { return -1; }
    void processPendingEvents() override {}
    std::vector<DiskInfo> disks() const override { return {}; }
    std::optional<DiskInfo> describeDisk(const std::string&) override { return std::nullopt; }
    void setMountsBlocked(bool, const std::string&) override {}
    // With no disk described, checkTarget already refuses. These throw the same card-changed error
    // should they be reached.
    void unmount(const std::string&) override { throw FlashError::cardChanged(); }
    void eject(const std::string&) override { throw FlashError::cardChanged(); }

private:
    std::system_error error_;
};

} // namespace

// A system_error surfaces while the system monitor is constructed. It is kept and thrown again by
// start, so the model always gets some monitor.
std::unique_ptr<DiskMonitor> FlashModel::systemMonitor() {
    try {
        return std::make_unique<SystemDiskMonitor>();
    } catch (const std::system_error& error) {
        return std::make_unique<UnavailableDiskMonitor>(error);
    }
}

// Built on the first call and returned by reference, so callers may keep it.
const LocalizedText& FlashModel::cannotWritePrefix() {
    static const LocalizedText prefix{"This disk cannot be written: ", "不能写入这个磁盘：",
                                      "このディスクには書き込めません：", "不能寫入這個磁碟："};
    return prefix;
}

FlashModel::Services FlashModel::Services::system() {
    Services services;
    services.systemDisks = [](const std::vector<std::filesystem::path>& paths) {
        return systemDiskNames(paths);
    };
    services.latestRelease = [](std::stop_token stop) {
        OSReleaseFeed feed(OSReleaseFeed::defaultLatestURL(), TrustedKeys::secondKeyLine);
        return feed.latest(stop);
    };
    services.openDevice = [](const std::string& path, int flags) {
        return AuthOpen::openDevice(path, flags);
    };
    // Compares the device number of the opened descriptor with that of the node at the path, and
    // requires a block device. If either stat fails, or the descriptor is a character device, the
    // answer is false.
    services.isSameDevice = [](int fd, const std::string& path) {
        struct stat opened {};
        struct stat named {};
        return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
               opened.st_rdev == named.st_rdev && (opened.st_mode & S_IFMT) == S_IFBLK;
    };
    services.imageCache = ImagePreparer::defaultCache();
    services.snapshotFolder = CardWriter::defaultSnapshotFolder();
    std::error_code error;
    // The folder of the running program joins ownFiles, so its disk is protected. If the link
    // cannot be read, nothing is added.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        services.ownFiles.push_back(program.parent_path());
    return services;
}

// monitor_ must not be null: the destructor, start and every write step dereference it.
FlashModel::FlashModel(AppModel& app, std::unique_ptr<DiskMonitor> monitor, Services services,
                       QObject* parent)
    : QObject(parent), app_(app), monitor_(std::move(monitor)), services_(std::move(services)),
      allowDiskImages_(readAllowDiskImages()) {}

// Clearing both callbacks stops a later monitor event from reaching this model through the lambdas
// that start installed.
FlashModel::~FlashModel() {
    monitor_->setOnChange({});
    monitor_->setOnDisappear({});
}

// ---------------------------------------------------------------------------
// Setters: each tells observers only about a real change.

void FlashModel::setDisks(const std::vector<DiskInfo>& disks) {
    if (disks_ == disks)
        return;
    disks_ = disks;
    emit disksChanged();
}

void FlashModel::setProtected(const ProtectedDisks& names) {
    if (protected_ == names)
        return;
    protected_ = names;
    emit protectedDisksChanged();
}

void FlashModel::setRelease(const std::optional<OSImageRelease>& release) {
    if (release_ == release)
        return;
    release_ = release;
    emit releaseChanged();
}

void FlashModel::setReleaseError(const std::optional<QString>& error) {
    if (releaseError_ == error)
        return;
    releaseError_ = error;
    emit releaseErrorChanged();
}

void FlashModel::setPrepared(const std::optional<PreparedImage>& prepared) {
    if (prepared_ == prepared)
        return;
    prepared_ = prepared;
    emit preparedChanged();
}

void FlashModel::setStep(const Step& step) {
    if (step_ == step)
        return;
    step_ = step;
    emit stepChanged();
}

void FlashModel::setSource(const Source& source) {
    if (source_ == source)
        return;
    source_ = source;
    // The image is dropped before sourceChanged, so preparedChanged fires first and sourceChanged
    // observers already see no image.
    setPrepared(std::nullopt);
    emit sourceChanged();
}

void FlashModel::setSelection(const std::optional<std::string>& selection) {
    if (selection_ == selection)
        return;
    selection_ = selection;
    // In the same way, confirmingChanged fires before selectionChanged.
    setConfirming(std::nullopt);
    emit selectionChanged();
}

void FlashModel::setConfirming(const std::optional<DiskInfo>& confirming) {
    if (confirming_ == confirming)
        return;
    confirming_ = confirming;
    emit confirmingChanged();
}

void FlashModel::setKeepingData(bool on) {
    if (keepingData_ == on)
        return;
    keepingData_ = on;
    emit keepingDataChanged();
}

void FlashModel::setTypedName(const QString& name) {
    if (typedName_ == name)
        return;
    typedName_ = name;
    emit typedNameChanged();
}

// Unlike the other setters, this one emits on every call, even when the pointer is the same or
// null twice.
void FlashModel::setWriter(std::shared_ptr<CardWriter> writer) {
    writer_ = std::move(writer);
    emit writerChanged();
}

void FlashModel::setReleaseCheck(Task task) {
    if (releaseCheck_ == task)
        return;
    releaseCheck_ = std::move(task);
    emit releaseCheckChanged();
}

// ---------------------------------------------------------------------------
// Derived values

bool FlashModel::isBusy() const {
    // Busy includes preparing. The done, doneNotEjected, failed and idle steps are not busy.
    switch (step_.kind) {
    case Step::Kind::preparing:
    case Step::Kind::authorizing:
    case Step::Kind::writing:
    case Step::Kind::verifying:
        return true;
    default:
        return false;
    }
}

// Preparing is left out, so a disk that vanishes during preparation still clears the selection in
// applyDiskDisappeared.
bool FlashModel::isWriting() const {
    return step_.kind == Step::Kind::authorizing || step_.kind == Step::Kind::writing ||
           step_.kind == Step::Kind::verifying;
}

std::optional<QString> FlashModel::writeBlockedReason() const {
    // From the start of the bundle copy until the launcher quits for the swap,
    // a write would only be cut off by that quit.
    const UpdateModel* updates = app_.updateModel();
    if (updates && updates->state().kind == UpdateModel::State::Kind::installing)
        return text(updateInstallingText);
    return std::nullopt;
}

bool FlashModel::refusedWhileUpdating() {
    const std::optional<QString> reason = writeBlockedReason();
    if (!reason)
        return false;
    log(QStringLiteral("Flash: the launcher is installing an update. Nothing was written."));
    app_.setNotice(Notice::make(text(notWrittenTitle), *reason));
    return true;
}

// The selected name is looked up in the current list. A name whose disk has left yields none,
// though selection_ stays set.
std::optional<DiskInfo> FlashModel::selectedDisk() const {
    if (!selection_)
        return std::nullopt;
    for (const DiskInfo& disk : disks_)
        if (disk.bsdName == *selection_)
            return disk;
    return std::nullopt;
}

std::optional<std::string> FlashModel::reason(const DiskInfo& disk) const {
    return disk.usabilityReason(protected_, allowDiskImages_);
}

std::vector<DiskInfo> FlashModel::listedDisks() const {
    std::vector<DiskInfo> listed;
    for (const DiskInfo& disk : disks_) {
        // The system attaches loop devices of its own (snap packages, for
        // one): offered only when disk images may be written at all, they
        // would otherwise bury the card under refused rows.
        if (disk.isVirtual && !allowDiskImages_)
            continue;
        // Only internal, fixed disks with a refusal reason are hidden. A refused USB card stays
        // listed so its row can show why it is refused.
        if (disk.isRemovable || !disk.isInternal || !reason(disk))
            listed.push_back(disk);
    }
    // reason is evaluated in each comparison. Usable disks come first, then smaller before larger:
    // usable 16 GB, usable 64 GB, then refused 8 GB. stable_sort keeps the monitor's order among
    // ties.
    std::stable_sort(listed.begin(), listed.end(), [this](const DiskInfo& a, const DiskInfo& b) {
        const bool usableA = !reason(a);
        const bool usableB = !reason(b);
        if (usableA != usableB)
            return usableA;
        return a.size < b.size;
    });
    return listed;
}

QString FlashModel::text(const LocalizedText& text) const {
    return app_.text(text);
}

// The description is computed only when an exception is given. The default empty pointer logs the
// message alone.
void FlashModel::log(const QString& message, const std::exception_ptr& error) {
    app_.log().log(message, error ? std::optional(errorDescription(error)) : std::nullopt);
}

QString FlashModel::failureText(const std::exception_ptr& error) const {
    return app_.errorText(error);
}

// ---------------------------------------------------------------------------
// Disks

std::vector<std::filesystem::path> FlashModel::protectedPaths(bool withImage) const {
    // The disks holding these paths count as system disks. Adding the prepared image makes a disk
    // that holds the image file itself refused.
    std::vector<std::filesystem::path> paths = services_.ownFiles;
    paths.push_back(app_.root().url());
    if (withImage && prepared_)
        paths.push_back(prepared_->url);
    return paths;
}

void FlashModel::start() {
    if (started_)
        return;
    started_ = true;
    // Protection is first computed without the image path. checkTarget recomputes it with the
    // image before each write.
    setProtected(services_.systemDisks(protectedPaths(false)));

    // Each event is applied later on its own, never inside the monitor's call.
    auto target = Worker::guard(this);
    monitor_->setOnChange([this, target](const std::vector<DiskInfo>& list) {
        Worker::deliver(target, [this, list] { applyDisks(list); });
    });
    monitor_->setOnDisappear([this, target](const std::string& name) {
        Worker::deliver(target, [this, name] { applyDiskDisappeared(name); });
    });
    // A failed start is logged and returns before the notifier exists, so processPendingEvents is
    // never driven from here.
    try {
        monitor_->start();
    } catch (const std::exception&) {
        log(QStringLiteral("Flash: disk events cannot be received"), std::current_exception());
        return;
    }
    // Whenever the monitor's descriptor turns readable, the notifier calls processPendingEvents
    // from the event loop.
    if (monitor_->descriptor() >= 0) {
        notifier_ = new QSocketNotifier(monitor_->descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this,
                [this] { monitor_->processPendingEvents(); });
    }
}

void FlashModel::applyDisks(const std::vector<DiskInfo>& list) {
    setDisks(list);
    // An open confirmation survives only if the monitor still describes a disk with the same
    // identity under that name. A card swapped under the same name closes it.
    if (confirming_) {
        std::optional<DiskInfo> fresh = monitor_->describeDisk(confirming_->bsdName);
        if (!fresh || fresh->identity() != confirming_->identity())
            setConfirming(std::nullopt);
    }
    // With no selection, the first usable disk in listed order is chosen, which is the smallest
    // usable one. An existing selection is never changed here.
    if (!selection_)
        for (const DiskInfo& disk : listedDisks())
            if (!reason(disk)) {
                setSelection(disk.bsdName);
                break;
            }
}

void FlashModel::applyDiskDisappeared(const std::string& bsdName) {
    if (confirming_ && confirming_->bsdName == bsdName)
        setConfirming(std::nullopt);
    // During authorizing, writing or verifying, the selection is kept even when its disk vanishes.
    // In any other step it is cleared.
    if (selection_ == bsdName && !isWriting())
        setSelection(std::nullopt);
}

// ---------------------------------------------------------------------------
// Release check

void FlashModel::checkRelease(std::function<void()> done) {
    // Every caller's done is queued. A worker is started only when no check is running; later
    // callers just wait for it.
    if (done)
        releaseWaiters_.push_back(std::move(done));
    if (releaseCheck_)
        return;
    Task task = Worker::run(
        this, [latest = services_.latestRelease](std::stop_token stop) { return latest(stop); },
        [this](Outcome<OSImageRelease> outcome) {
            if (outcome.ok()) {
                setRelease(outcome.value());
                setReleaseError(std::nullopt);
            } else {
                log(QStringLiteral("Could not check for Morvex OS updates"), outcome.error());
                setReleaseError(failureText(outcome.error()));
            }
            // releaseCheck_ is cleared before the waiters run, so a waiter that calls checkRelease
            // starts a fresh check.
            setReleaseCheck(nullptr);
            // The waiters are swapped out first. A waiter that queues a new done is not run by
            // this loop.
            std::vector<std::function<void()>> waiters;
            waiters.swap(releaseWaiters_);
            for (auto& waiter : waiters)
                waiter();
        });
    setReleaseCheck(std::move(task));
}

// ---------------------------------------------------------------------------
// Write request and preparation

void FlashModel::requestWrite(bool keepData, std::function<void()> done) {
    // Every return path below ends in finish, either directly or after preparation.
    auto finish = [done] {
        if (done)
            done();
    };
    std::optional<DiskInfo> disk = selectedDisk();
    // If the disk is refused, the model is busy, a confirmation is open or an update blocks
    // writes, nothing happens except done.
    if (!disk || reason(*disk) || isBusy() || confirming_ || writeBlockedReason()) {
        finish();
        return;
    }
    if (keepData) {
        const std::vector<std::string> names = disk->volumeNames();
        // Keeping data requires a volume named MORVEXBOOT on the card. Without one, the request
        // ends quietly.
        if (std::find(names.begin(), names.end(), "MORVEXBOOT") == names.end()) {
            finish();
            return;
        }
    }
    // The identity is captured now so the confirmation can detect a card swapped under this name
    // during preparation.
    const DiskIdentity snapshot = disk->identity();

    auto openConfirmation = [this, snapshot, keepData, finish] {
        std::optional<DiskInfo> fresh;
        // A selection that moved to another disk leaves fresh empty, which is treated as a changed
        // card.
        if (selection_ == snapshot.bsdName)
            fresh = monitor_->describeDisk(snapshot.bsdName);
        if (!fresh || fresh->identity() != snapshot) {
            log(QStringLiteral("Flash: card changed before confirmation."));
            setStep(Step::failed(failureText(std::make_exception_ptr(FlashError::cardChanged()))));
            finish();
            return;
        }
        setTypedName(QString());
        setKeepingData(keepData);
        setConfirming(fresh);
        finish();
    };

    const std::optional<std::string> releaseTag =
        release_ ? std::optional(release_->tag) : std::nullopt;
    // Preparation is needed when nothing is prepared, or when the latest release is wanted and the
    // tags differ. For example, a prepared "A" with release_ now "B", or with no release_ at all,
    // forces it. A prepared local file is reused.
    const bool mustPrepare =
        !prepared_ || (source_.isLatest() && prepared_->releaseTag != releaseTag);
    if (!mustPrepare) {
        openConfirmation();
        return;
    }
    // Dropping the old image first means a failed or stopped preparation leaves none, which the
    // callback below reads as the end.
    setPrepared(std::nullopt);
    setStep(Step::preparing(PreparePhase::downloading, std::nullopt));
    prepareImage([this, openConfirmation, finish] {
        // No image means preparation failed or was stopped. The step already says which.
        if (!prepared_) {
            finish();
            return;
        }
        openConfirmation();
    });
}

void FlashModel::prepareImage(std::function<void()> done) {
    if (!source_.isLatest()) {
        log(QStringLiteral("Flash: preparing a local image."));
        runPreparer(std::move(done));
        return;
    }
    setStep(Step::preparing(PreparePhase::downloading, std::nullopt));
    auto go = [this, done] {
        if (!release_) {
            setStep(Step::failed(releaseError_ ? *releaseError_ : text(noReleaseText)));
            done();
            return;
        }
        log(QStringLiteral("Flash: preparing Morvex OS ") + qs(release_->tag) +
            QStringLiteral("."));
        runPreparer(done);
    };
    // If no release is known, the shared check runs first and go continues once it ends. If the
    // check found none, the step fails with its error or with the generic text.
    if (release_)
        go();
    else
        checkRelease(go);
}

void FlashModel::runPreparer(std::function<void()> done) {
    setStep(Step::preparing(PreparePhase::downloading, std::nullopt));
    // release_ is dereferenced only for the latest source. prepareImage reaches here for that
    // source only after finding release_ set.
    const ImageSource source =
        source_.isLatest() ? ImageSource::release(*release_) : ImageSource::file(*source_.file);
    auto target = Worker::guard(this);
    // Runs on the worker and sends only the phase and fraction to this object. For example, 30 of
    // 120 bytes gives 0.25; a zero or unknown total gives no fraction.
    ImagePreparer::Progress progress = [this, target](PreparePhase phase, std::uint64_t done,
                                                      std::optional<std::uint64_t> total) {
        std::optional<double> fraction;
        if (total && *total != 0)
            fraction = double(done) / double(*total);
        Worker::deliver(target, [this, phase, fraction] { applyPrepareProgress(phase, fraction); });
    };
    Worker::run(
        this,
        [cache = services_.imageCache, source, progress](std::stop_token stop) {
            return ImagePreparer(cache).prepare(source, progress, stop);
        },
        [this, done](Outcome<PreparedImage> outcome) {
            if (outcome.ok()) {
                setPrepared(outcome.value());
                setStep(Step::idle());
            } else if (outcome.cancelled()) {
                // Only the launcher's end stops a preparation; it is no failure.
                setStep(Step::idle());
            } else {
                log(QStringLiteral("Flash: image preparation failed"), outcome.error());
                setStep(Step::failed(failureText(outcome.error())));
            }
            done();
        });
}

// Deliveries that arrive after preparation has ended are ignored, so they cannot turn an idle or
// failed step back into preparing.
void FlashModel::applyPrepareProgress(PreparePhase phase, std::optional<double> fraction) {
    if (step_.kind == Step::Kind::preparing)
        setStep(Step::preparing(phase, fraction));
}

// ---------------------------------------------------------------------------
// The confirmed write

struct FlashModel::Run {
    // One write sequence's state. Each completion callback holds it through a shared_ptr, so it
    // lives until the last pending step has run.
    DiskIdentity identity;
    bool keepData = false;
    DiskInfo target;
    // -1 while no descriptor is held. failRun closes it only when it is set.
    int fd = -1;
    // Kept in the run so the throttle lives as long as the write that feeds it.
    std::shared_ptr<ProgressThrottle> throttle;
};

// Recomputes protection with the image, then requires the same identity and no refusal. A swapped
// card throws cardChanged; a disk that became protected throws with the prefixed reason.
DiskInfo FlashModel::checkTarget(const DiskIdentity& identity) {
    setProtected(services_.systemDisks(protectedPaths(true)));
    std::optional<DiskInfo> fresh = monitor_->describeDisk(identity.bsdName);
    if (!fresh || fresh->identity() != identity)
        throw FlashError::cardChanged();
    if (std::optional<std::string> why = reason(*fresh))
        throw FlashError::disk(text(cannotWritePrefix()).toStdString() + *why);
    return *fresh;
}

void FlashModel::writeConfirmed(const DiskIdentity& identity, bool keepData) {
    // The confirmation is closed first, so even a call refused below leaves no dialog open.
    setConfirming(std::nullopt);
    // Only one sequence runs at a time, and without a prepared image there is nothing to write.
    if (!prepared_ || isWriting() || sequenceRunning_)
        return;
    // A confirmation that was open when the update began is answered, not lost.
    if (refusedWhileUpdating())
        return;
    sequenceRunning_ = true;
    // Reset so that a stop left over from an earlier sequence cannot end this one.
    stopRequested_ = false;
    auto run = std::make_shared<Run>();
    run->identity = identity;
    run->keepData = keepData;
    setStep(Step::preparing(PreparePhase::verifying, std::nullopt));
    Worker::run(
        this, [image = *prepared_](std::stop_token stop) { return imageUnchanged(image, stop); },
        [this, run](Outcome<bool> outcome) {
            // A cancelled check becomes none. A failed hash or a mismatch becomes false; a
            // matching hash becomes true.
            afterImageCheck(run, outcome.cancelled()
                                     ? std::nullopt
                                     : std::optional(outcome.ok() && outcome.value()));
        });
}

void FlashModel::afterImageCheck(std::shared_ptr<Run> run, std::optional<bool> unchanged) {
    // Ends the sequence before the card was touched.
    auto endUntouched = [this](const Step& step) {
        setStep(step);
        sequenceRunning_ = false;
        std::vector<std::function<void()>> waiters;
        waiters.swap(endedWaiters_);
        for (auto& waiter : waiters)
            waiter();
        emit sequenceEnded();
    };
    if (!unchanged) {
        // Stopped as the launcher quits: nothing was touched, nothing to tell.
        endUntouched(Step::idle());
        return;
    }
    if (!*unchanged) {
        log(QStringLiteral("Flash: the prepared image changed. Nothing was written."));
        setPrepared(std::nullopt);
        endUntouched(Step::failed(text(imageChangedText)));
        return;
    }
    // The update may have begun while the image was hashed.
    if (refusedWhileUpdating()) {
        endUntouched(Step::idle());
        return;
    }
    log(QStringLiteral("Flash: confirmed %1, image size %2 bytes, keep data: %3.")
            .arg(qs(run->identity.bsdName))
            .arg(prepared_ ? prepared_->size : 0)
            .arg(run->keepData ? QStringLiteral("true") : QStringLiteral("false")));
    setStep(Step::authorizing());
    // From here, every path ends in endRun, which lifts this block. That holds for a failure just
    // below, a failed unmount or open, a failed write and the eject.
    monitor_->setMountsBlocked(true, run->identity.bsdName);
    try {
        // A stop requested during the hash is honoured here, after the block is set, so failRun's
        // endRun undoes it.
        if (stopRequested_)
            throw FlashError::cancelled();
        run->target = checkTarget(run->identity);
    } catch (...) {
        failRun(run, std::current_exception());
        return;
    }
    // The unmount runs on a worker, so it gets the raw pointer of the monitor this model owns.
    DiskMonitor* monitor = monitor_.get();
    Worker::run(
        this, [monitor, name = run->identity.bsdName](std::stop_token) { monitor->unmount(name); },
        [this, run](Outcome<void> outcome) {
            if (!outcome.ok())
                failRun(run, outcome.error());
            else
                afterUnmount(run);
        });
}

void FlashModel::afterUnmount(std::shared_ptr<Run> run) {
    if (stopRequested_) {
        failRun(run, std::make_exception_ptr(FlashError::cancelled()));
        return;
    }
    // The descriptor must not be lost if the model is gone when the open ends.
    auto opened = std::make_shared<std::atomic<int>>(-1);
    // Closes the descriptor only when the closer holds the last reference and a descriptor is
    // still there, that is, when no completion took it. After the completion's exchange the value
    // is -1 and nothing is closed.
    struct Closer {
        std::shared_ptr<std::atomic<int>> fd;
        ~Closer() {
            if (fd.use_count() == 1 && *fd >= 0)
                ::close(*fd);
        }
    };
    auto closer = std::make_shared<Closer>(Closer{opened});
    Worker::run(
        this,
        [open = services_.openDevice, path = run->target.rawDevicePath(), opened,
         closer](std::stop_token) { *opened = open(path, O_RDWR); },
        [this, run, opened](Outcome<void> outcome) {
            // exchange leaves -1 behind, so the Closer never closes a descriptor this callback now
            // owns.
            const int fd = opened->exchange(-1);
            if (!outcome.ok()) {
                failRun(run, outcome.error());
                return;
            }
            afterOpen(run, fd);
        });
}

void FlashModel::afterOpen(std::shared_ptr<Run> run, int fd) {
    // The descriptor is stored first, so each failure below goes through failRun, which closes it.
    run->fd = fd;
    try {
        if (stopRequested_)
            throw FlashError::cancelled();
        // The card is checked again after the open. isSameDevice then ties the opened descriptor
        // itself to the checked device path.
        checkTarget(run->identity);
        if (!services_.isSameDevice(fd, run->target.rawDevicePath()))
            throw FlashError::cardChanged();
    } catch (...) {
        failRun(run, std::current_exception());
        return;
    }

    setStep(Step::writing(0.0));
    log(QStringLiteral("Flash: writing %1.").arg(qs(run->identity.bsdName)));
    auto writer = std::make_shared<CardWriter>(services_.snapshotFolder, services_.cardIO);
    setWriter(writer);
    auto target = Worker::guard(this);
    // The throttle is fed on the worker and passes what it lets through to applyWriteProgress on
    // this object.
    run->throttle = std::make_shared<ProgressThrottle>([this, target](WritePhase phase, double f) {
        Worker::deliver(target, [this, phase, f] { applyWriteProgress(phase, f); });
    });
    WriteProgress progress = [throttle = run->throttle](WritePhase phase, std::uint64_t done,
                                                        std::uint64_t total) {
        throttle->offer(phase, ProgressThrottle::fraction(done, total));
    };
    Worker::run(
        this,
        [writer, image = *prepared_, fd, blockSize = run->target.blockSize, size = run->target.size,
         keepData = run->keepData, progress](std::stop_token) {
            writer->write(image, fd, blockSize, size, keepData, progress);
        },
        [this, run](Outcome<void> outcome) {
            if (!outcome.ok())
                failRun(run, outcome.error());
            else
                afterWrite(run);
        });
}

void FlashModel::afterWrite(std::shared_ptr<Run> run) {
    log(QStringLiteral("Flash: card written and verified."));
    ::close(run->fd);
    run->fd = -1;
    const QString name = qs(run->target.displayName());
    std::optional<DiskInfo> fresh = monitor_->describeDisk(run->identity.bsdName);
    // If the card is gone or swapped after the write, no eject is tried and the step is plain
    // done.
    if (!fresh || fresh->identity() != run->identity) {
        setStep(Step::done(name, run->keepData));
        endRun(run);
        return;
    }
    DiskMonitor* monitor = monitor_.get();
    Worker::run(
        this, [monitor, bsd = run->identity.bsdName](std::stop_token) { monitor->eject(bsd); },
        [this, run, name](Outcome<void> outcome) {
            if (outcome.ok()) {
                setStep(Step::done(name, run->keepData));
            } else {
                log(QStringLiteral("Flash: card was verified but could not eject"),
                    outcome.error());
                // doneNotEjected keeps the identity so ejectAgain can find the same card.
                setStep(Step::doneNotEjected(name, run->identity, run->keepData));
            }
            endRun(run);
        });
}

void FlashModel::failRun(std::shared_ptr<Run> run, const std::exception_ptr& error) {
    log(QStringLiteral("Flash: write or verification interrupted"), error);
    setStep(Step::failed(failureText(error)));
    // Only afterOpen stores a descriptor, so failures before it find -1 and close nothing.
    if (run->fd >= 0) {
        ::close(run->fd);
        run->fd = -1;
    }
    endRun(run);
}

void FlashModel::endRun(std::shared_ptr<Run> run) {
    setWriter(nullptr);
    // Mounts are allowed again before the install hook and the ended waiters run. This matches the
    // order stopWriteThen promises.
    monitor_->setMountsBlocked(false, run->identity.bsdName);
    sequenceRunning_ = false;
    stopRequested_ = false;
    // Reached only by runs that got past the image re-check. endUntouched never calls it.
    if (installStaged_)
        installStaged_();
    std::vector<std::function<void()>> waiters;
    waiters.swap(endedWaiters_);
    for (auto& waiter : waiters)
        waiter();
    emit sequenceEnded();
}

void FlashModel::applyWriteProgress(WritePhase phase, double fraction) {
    // Progress that arrives after the run has left authorizing, writing or verifying is dropped.
    if (!isWriting())
        return;
    if (phase == WritePhase::writing) {
        setStep(Step::writing(fraction));
        return;
    }
    // The first read-back report after writing logs once. Later reports find the step already
    // verifying.
    if (step_.kind == Step::Kind::writing)
        log(QStringLiteral("Flash: reading back the card."));
    setStep(Step::verifying(fraction));
}

// ---------------------------------------------------------------------------
// Stop, done, eject again

void FlashModel::cancelWrite() {
    // There is no writer before the open or after the run. stopWriteThen also sets stopRequested_
    // to cover those gaps.
    if (writer_)
        writer_->cancel();
}

void FlashModel::dismiss() {
    if (!isBusy())
        setStep(Step::idle());
}

void FlashModel::ejectAgain(std::function<void()> done) {
    auto finish = [done] {
        if (done)
            done();
    };
    if (step_.kind != Step::Kind::doneNotEjected) {
        finish();
        return;
    }
    // The step is copied, since step_ may change before the eject ends.
    const Step from = step_;
    const Step ended = Step::done(from.name, from.keptData);
    std::optional<DiskInfo> fresh = monitor_->describeDisk(from.identity.bsdName);
    // A card that is gone or swapped counts as ejected: the step becomes done without trying.
    if (!fresh || fresh->identity() != from.identity) {
        setStep(ended);
        finish();
        return;
    }
    DiskMonitor* monitor = monitor_.get();
    Worker::run(
        this, [monitor, bsd = from.identity.bsdName](std::stop_token) { monitor->eject(bsd); },
        [this, from, ended, finish](Outcome<void> outcome) {
            // The user may have pressed Done or started another write meanwhile:
            // only the step this call started from is replaced.
            if (outcome.ok() && step_ == from)
                setStep(ended);
            finish();
        });
}

void FlashModel::stopWriteThen(std::function<void()> ended) {
    // With no sequence running, ended runs at once and is never queued.
    if (!sequenceRunning_) {
        ended();
        return;
    }
    // Queued before the stop, so endRun or endUntouched calls it when the sequence reaches its
    // end.
    endedWaiters_.push_back(std::move(ended));
    stopRequested_ = true;
    cancelWrite();
}

} // namespace morvex
