#include "app/self_update.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/installer_signature.h"
#include "common/files.h"
#include "common/launcher_values.h"
#include "platform/data_dir.h"
#include "platform/handover.h"
#include "sync/http_client.h"
#include "sync/server_protocol.h"

namespace fs = std::filesystem;

namespace varnel {

namespace {

constexpr int UPDATE_ATTEMPTS = 5;
constexpr int COUNTDOWN_STEPS = 150;
constexpr std::chrono::duration<double> COUNTDOWN_STEP{0.02};

// Content-Length as a whole number of bytes; anything else fails the attempt.
std::uint64_t expectedSize(const std::optional<std::string>& header) {
    if (!header) {
        return 0;
    }
    const std::string& text = *header;
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("Content-Length is no whole number: " + text);
    }
    return std::stoull(text);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Downloads the installer to a temporary name beside its place and moves it there only once
// it is complete, so a broken download never lies under the installer's name.
void downloadInstaller(const std::string& url, const fs::path& installer, Logger& logger) {
    const fs::path partial = temporaryPathFor(installer);
    try {
        std::ofstream out;
        std::uint64_t expected = 0;
        std::uint64_t received = 0;
        threadHttpClient().getStreamed(
            url,
            [&](long status, const std::optional<std::string>& contentLength) {
                if (status >= 400 && status <= 599) {
                    throw HttpStatusError(status, url);
                }
                expected = expectedSize(contentLength);
                out.open(partial, std::ios::binary | std::ios::trunc);
                if (!out) {
                    throw std::runtime_error("cannot write " + pathToUtf8(partial));
                }
            },
            [&](std::string_view piece) {
                received += piece.size();
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                if (!out) {
                    throw std::runtime_error("cannot write " + pathToUtf8(partial));
                }
                logger.updateProgress(expected == 0 ? 0.0
                                                    : static_cast<double>(received) /
                                                          static_cast<double>(expected));
            });
        out.close();
        if (!out) {
            throw std::runtime_error("cannot write " + pathToUtf8(partial));
        }
        // Runnable as a downloaded program is on Windows; the signature decides whether it runs.
        fs::permissions(partial, fs::perms::owner_exec, fs::perm_options::add);
        fs::rename(partial, installer);
    } catch (...) {
        removeQuietly(partial);
        throw;
    }
}

void attempt(const std::string& server_url, Logger& logger, Clock& clock) {
    const auto dir = dataDirectory();
    if (!dir) {
        throw std::runtime_error("the data directory is unknown");
    }
    const fs::path directory = fs::absolute(*dir);
    fs::create_directories(directory);
    const fs::path installer = directory / pathFromUtf8(INSTALLER_NAME);
    const std::string installerUrl = server_url + "/" + std::string(INSTALLER_NAME);

    downloadInstaller(installerUrl, installer, logger);

    // Downloaded code runs only with a valid signature from the update key; the second step
    // checks again right before it starts the installer.
    fs::path signature = installer;
    signature += pathFromUtf8(SIGNATURE_SUFFIX);
    try {
        writeFileAtomic(signature, fileRequest(installerUrl + std::string(SIGNATURE_SUFFIX)));
        if (!installerIsTrusted(installer)) {
            throw std::runtime_error("the installer is not validly signed");
        }
    } catch (...) {
        // An installer that cannot be trusted is not kept.
        removeQuietly(installer);
        removeQuietly(signature);
        throw;
    }

    logger.updateLogText("Загрузка обновления завершена. Лаунчер перезапустится через 3 секунды.");
    for (int i = 0; i <= COUNTDOWN_STEPS; ++i) {
        clock.sleepFor(COUNTDOWN_STEP);
        logger.updateProgress(static_cast<double>(i) / COUNTDOWN_STEPS);
    }

    std::string error;
    if (!startHandover(directory / pathFromUtf8(LAUNCHER_NAME),
                       directory / pathFromUtf8(TEMP_LAUNCHER_NAME), error)) {
        throw std::runtime_error(error);
    }
}

}  // namespace

bool updateLauncher1Step(const std::string& server_url, Logger& logger, Clock& clock) {
    for (int i = 0; i < UPDATE_ATTEMPTS; ++i) {
        logger.updateLogText("Загружаю обновление");
        try {
            attempt(server_url, logger, clock);
        } catch (...) {
            // Silently: the next attempt starts over at once.
            continue;
        }
        logger.close_app();
        return true;
    }
    return false;
}

bool runSelfUpdate(const std::string& server_url, Logger& logger, Clock& clock) {
    if (updateLauncher1Step(server_url, logger, clock)) {
        return true;
    }
    logger.updateLogText(UPDATE_FAILED_TEXT);
    logger.unlockLaunchButton();
    return false;
}

}  // namespace varnel
