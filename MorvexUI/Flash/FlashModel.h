#pragma once

#include "MorvexCore/Flash/CardDevice.h"
#include "MorvexCore/Flash/CardWriter.h"
#include "MorvexCore/Flash/DiskInfo.h"
#include "MorvexCore/Flash/DiskMonitor.h"
#include "MorvexCore/Flash/ImagePreparer.h"
#include "MorvexCore/Flash/OSReleaseFeed.h"
#include "MorvexCore/Flash/PreparedImage.h"
#include "MorvexUI/Base/LocalizedText.h"
#include "MorvexUI/Base/TaskHandle.h"

#include <QObject>
#include <QString>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

class QSocketNotifier;

namespace morvex {

class AppModel;

// The model behind the Flash page: the disks, the release, the prepared image,
// the chosen card and the state of one card write. Lives on the GUI thread;
// hashing, preparing, unmounting, the authorized open, the write and the eject
// run on workers and come back here to change anything.
class FlashModel : public QObject {
    Q_OBJECT

public:
    struct Step {
        enum class Kind {
            preparing,
            writing,
            verifying,
            done,
            doneNotEjected,
            failed,
            idle,
            authorizing
        };
        Kind kind = Kind::idle;
        PreparePhase phase = PreparePhase::downloading; // preparing
        std::optional<double> fraction;                 // preparing, writing, verifying
        QString name;                                   // done, doneNotEjected
        DiskIdentity identity;                          // doneNotEjected
        bool keptData = false;                          // done, doneNotEjected
        QString message;                                // failed

        static Step idle() { return {}; }
        static Step authorizing() { return of(Kind::authorizing); }
        static Step preparing(PreparePhase phase, std::optional<double> fraction) {
            Step step = of(Kind::preparing);
            step.phase = phase;
            step.fraction = fraction;
            return step;
        }
        static Step writing(double fraction) {
            Step step = of(Kind::writing);
            step.fraction = fraction;
            return step;
        }
        static Step verifying(double fraction) {
            Step step = of(Kind::verifying);
            step.fraction = fraction;
            return step;
        }
        static Step done(QString name, bool keptData) {
            Step step = of(Kind::done);
            step.name = std::move(name);
            step.keptData = keptData;
            return step;
        }
        static Step doneNotEjected(QString name, DiskIdentity identity, bool keptData) {
            Step step = done(std::move(name), keptData);
            step.kind = Kind::doneNotEjected;
            step.identity = std::move(identity);
            return step;
        }
        static Step failed(QString message) {
            Step step = of(Kind::failed);
            step.message = std::move(message);
            return step;
        }
        static Step of(Kind kind) {
            Step step;
            step.kind = kind;
            return step;
        }

        friend bool operator==(const Step&, const Step&) = default;
    };

    // Where the image comes from: the latest signed release, or a local file.
    struct Source {
        std::optional<std::filesystem::path> file;

        static Source latest() { return {}; }
        static Source localFile(std::filesystem::path path) { return {std::move(path)}; }
        bool isLatest() const { return !file; }
        friend bool operator==(const Source&, const Source&) = default;
    };

    // What the model reaches outside itself, replaceable in tests.
    struct Services {
        // The whole disks that must never be written, for these paths.
        std::function<ProtectedDisks(const std::vector<std::filesystem::path>&)> systemDisks;
        // The latest signed OS release.
        std::function<OSImageRelease(std::stop_token)> latestRelease;
        // Opens the raw device read-write with administrator rights.
        std::function<int(const std::string& path, int flags)> openDevice;
        // The opened descriptor is the device at the path, and a disk.
        std::function<bool(int fd, const std::string& path)> isSameDevice;
        std::filesystem::path imageCache;
        std::filesystem::path snapshotFolder;
        CardIO cardIO = CardIO::system();
        // The folders whose disks are protected besides the data root.
        std::vector<std::filesystem::path> ownFiles;

        // This machine's.
        static Services system();
    };

    // The machine's disk monitor; when the system's disk events cannot be set
    // up, one whose start reports why.
    static std::unique_ptr<DiskMonitor> systemMonitor();

    // Reads MORVEX_ALLOW_DISK_IMAGES once.
    FlashModel(AppModel& app, std::unique_ptr<DiskMonitor> monitor,
               Services services = Services::system(), QObject* parent = nullptr);
    ~FlashModel() override;

    AppModel& app() const { return app_; }
    DiskMonitor& monitor() const { return *monitor_; }
    // Replaces the services, for tests before anything has run.
    void setServices(Services services) { services_ = std::move(services); }
    const Services& services() const { return services_; }
    bool allowDiskImages() const { return allowDiskImages_; }

    // --- Observed state ---
    const std::vector<DiskInfo>& disks() const { return disks_; }
    const ProtectedDisks& protectedDisks() const { return protected_; }
    const std::optional<OSImageRelease>& release() const { return release_; }
    const std::optional<QString>& releaseError() const { return releaseError_; }
    const std::optional<PreparedImage>& prepared() const { return prepared_; }
    const Step& step() const { return step_; }
    const Source& source() const { return source_; }
    const std::optional<std::string>& selection() const { return selection_; }
    const std::optional<DiskInfo>& confirming() const { return confirming_; }
    bool keepingData() const { return keepingData_; }
    const QString& typedName() const { return typedName_; }
    const std::shared_ptr<CardWriter>& writer() const { return writer_; }
    bool started() const { return started_; }
    const Task& releaseCheck() const { return releaseCheck_; }

    // A changed source drops the prepared image.
    void setSource(const Source& source);
    // A changed selection closes an open confirmation.
    void setSelection(const std::optional<std::string>& selection);
    void setConfirming(const std::optional<DiskInfo>& confirming);
    void setTypedName(const QString& name);
    void setStep(const Step& step);
    void setPrepared(const std::optional<PreparedImage>& prepared);

    // --- Derived ---
    bool isBusy() const;
    bool isWriting() const;
    bool isCheckingRelease() const { return releaseCheck_ != nullptr; }
    std::optional<DiskInfo> selectedDisk() const;
    // Why no write may begin now (the launcher is installing an update and
    // quits for it), in the interface language; none when writes may begin.
    std::optional<QString> writeBlockedReason() const;
    std::optional<std::string> reason(const DiskInfo& disk) const;
    // The disks the page offers: usable first, then by size.
    std::vector<DiskInfo> listedDisks() const;
    // The text for the effective interface language.
    QString text(const LocalizedText& text) const;

    // --- Disks ---
    // Protects the system disks and starts the disk monitor; once.
    void start();
    void applyDisks(const std::vector<DiskInfo>& list);
    void applyDiskDisappeared(const std::string& bsdName);

    // --- Release and preparation ---
    // One shared check; `done` runs once it has ended.
    void checkRelease(std::function<void()> done = {});
    // Checks the card, prepares the image when needed and opens the
    // confirmation; `done` runs when the request has ended.
    void requestWrite(bool keepData, std::function<void()> done = {});

    // --- The write ---
    // Re-checks image and card, then writes; the outcome is left in step and
    // the log. `sequenceEnded` is emitted when it is over.
    void writeConfirmed(const DiskIdentity& identity, bool keepData);
    void applyWriteProgress(WritePhase phase, double fraction);
    // Stop: cancels the writer of the write under way.
    void cancelWrite();
    // Done: back to idle unless busy.
    void dismiss();
    // Eject: tries the eject of a written card again.
    void ejectAgain(std::function<void()> done = {});
    // For quitting: stops a write under way and calls `ended` once its
    // sequence has ended (descriptor closed, mounts allowed, log written); at
    // once when nothing is written.
    void stopWriteThen(std::function<void()> ended);

    // Called after every write that got past the image re-check, once mounts
    // are allowed again: the launcher update model installs a staged update.
    void setInstallStagedUpdate(std::function<void()> hook) { installStaged_ = std::move(hook); }

    // The prefix of the "cannot be written" message.
    static const LocalizedText& cannotWritePrefix();

signals:
    void disksChanged();
    void protectedDisksChanged();
    void releaseChanged();
    void releaseErrorChanged();
    void preparedChanged();
    void stepChanged();
    void sourceChanged();
    void selectionChanged();
    void confirmingChanged();
    void keepingDataChanged();
    void typedNameChanged();
    void writerChanged();
    void releaseCheckChanged();
    void sequenceEnded();

private:
    struct Run;

    void setDisks(const std::vector<DiskInfo>& disks);
    void setProtected(const ProtectedDisks& names);
    void setRelease(const std::optional<OSImageRelease>& release);
    void setReleaseError(const std::optional<QString>& error);
    void setKeepingData(bool on);
    void setWriter(std::shared_ptr<CardWriter> writer);
    void setReleaseCheck(Task task);

    // Tells the user with a notice why a confirmed write does not begin.
    bool refusedWhileUpdating();
    void prepareImage(std::function<void()> done);
    void runPreparer(std::function<void()> done);
    void applyPrepareProgress(PreparePhase phase, std::optional<double> fraction);
    std::vector<std::filesystem::path> protectedPaths(bool withImage) const;
    DiskInfo checkTarget(const DiskIdentity& identity);
    // `unchanged` is none when the check was stopped.
    void afterImageCheck(std::shared_ptr<Run> run, std::optional<bool> unchanged);
    void afterUnmount(std::shared_ptr<Run> run);
    void afterOpen(std::shared_ptr<Run> run, int fd);
    void afterWrite(std::shared_ptr<Run> run);
    void failRun(std::shared_ptr<Run> run, const std::exception_ptr& error);
    void endRun(std::shared_ptr<Run> run);
    QString failureText(const std::exception_ptr& error) const;
    void log(const QString& message, const std::exception_ptr& error = {});

    AppModel& app_;
    std::unique_ptr<DiskMonitor> monitor_;
    Services services_;
    const bool allowDiskImages_;
    QSocketNotifier* notifier_ = nullptr;

    std::vector<DiskInfo> disks_;
    ProtectedDisks protected_;
    std::optional<OSImageRelease> release_;
    std::optional<QString> releaseError_;
    std::optional<PreparedImage> prepared_;
    Step step_;
    Source source_;
    std::optional<std::string> selection_;
    std::optional<DiskInfo> confirming_;
    bool keepingData_ = false;
    QString typedName_;
    std::shared_ptr<CardWriter> writer_;
    bool started_ = false;
    Task releaseCheck_;
    std::vector<std::function<void()>> releaseWaiters_;

    bool sequenceRunning_ = false;
    bool stopRequested_ = false;
    std::vector<std::function<void()>> endedWaiters_;
    std::function<void()> installStaged_;
};

} // namespace morvex
