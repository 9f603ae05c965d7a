#include "LogManager.h"
#include "DcmtkLog.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/console.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <exception>
#include <iostream>

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;
namespace keywords = boost::log::keywords;

namespace {

// Records carrying this attribute go to the log files only (DcmtkLog's).
constexpr const char* kFileOnly = DcmtkLog::kFileOnlyAttribute;

constexpr std::uintmax_t kRotationSize = 10u * 1024u * 1024u;   // 10 MiB

void writeByteOrderMark(sinks::text_file_backend::stream_type& file)
{
    file << "\xEF\xBB\xBF";
}

} // namespace

LogManager::LogManager() : QObject(nullptr) {}

LogManager* LogManager::instance()
{
    static LogManager* const manager = new LogManager;   // never deleted: sinks outlive QObjects
    return manager;
}

void LogManager::initialize(const QString& logDir)
{
    if (m_initialized.load(std::memory_order_acquire))
        return;
    setupBoostLog(logDir);
    m_initialized.store(true, std::memory_order_release);
}

QString LogManager::logDirectory() const
{
    return m_initialized.load(std::memory_order_acquire) ? m_logDir : QString();
}

void LogManager::setupBoostLog(const QString& logDir)
{
    // The Linux console is UTF-8 already; nothing to switch.
    try {
        QString folder = logDir;
        if (folder.isEmpty()) {
            QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
            if (base.isEmpty())
                base = QDir::currentPath();
            folder = base + QStringLiteral("/logs");
        }
        PrivateFiles::makeFolder(folder); // logs name patients: owner-only, also when made earlier
        m_logDir = folder;

        const std::string pattern =
            QFile::encodeName(folder + QStringLiteral("/Zerova_%N.log")).toStdString();
        const std::string target = QFile::encodeName(folder).toStdString();

        auto backend = boost::make_shared<sinks::text_file_backend>(
            keywords::file_name = pattern,
            keywords::rotation_size = kRotationSize,
            keywords::time_based_rotation =
                sinks::file::rotation_at_time_interval(boost::posix_time::hours(24)),
            keywords::auto_flush = true);
        // Each log file is made owner-only as it is opened (the stream creates it as the user's
        // mask says); the few files of the folder are gone through.
        backend->set_open_handler([folder](sinks::text_file_backend::stream_type& file) {
            writeByteOrderMark(file);
            const QStringList names = QDir(folder).entryList({QStringLiteral("Zerova_*.log")}, QDir::Files);
            for (const QString& name : names)
                PrivateFiles::restrict(folder + QLatin1Char('/') + name);
        });
        // A collector over the log folder itself moves nothing and deletes nothing; it lets the
        // backend find the files of earlier runs so numbering continues after the highest one
        // instead of truncating Zerova_0.log at every start.
        backend->set_file_collector(sinks::file::make_collector(keywords::target = target));
        backend->scan_for_files(sinks::file::scan_matching, true);

        using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;
        auto fileSink = boost::make_shared<FileSink>(backend);
        fileSink->set_formatter(
            expr::stream
            << "[" << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%d %H:%M:%S.%f")
            << "][" << expr::attr<logging::attributes::current_thread_id::value_type>("ThreadID")
            << "][" << logging::trivial::severity << "]: " << expr::smessage);

        auto core = logging::core::get();
        // A sink that fails (disk full, file gone) must never throw into the code that logs.
        core->set_exception_handler(logging::make_exception_suppressor());
        core->add_sink(fileSink);

        logging::add_console_log(
            std::cout,
            keywords::format =
                (expr::stream
                 << "[" << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%Y-%m-%d %H:%M:%S.%f")
                 << "][" << logging::trivial::severity << "]: " << expr::smessage),
            keywords::filter = !expr::has_attr<bool>(kFileOnly),
            keywords::auto_flush = true);

        core->set_filter(logging::trivial::severity >= logging::trivial::info);
        logging::add_common_attributes();

        BOOST_LOG_TRIVIAL(info) << "日志系统初始化成功";
        // DCMTK's own messages from now on into the files, not onto the console.
        DcmtkLog::install();
    } catch (const std::exception& e) {
        std::cerr << "Failed to initialize log system: " << e.what() << std::endl;
    }
}

void LogManager::log(LogLevel level, const QString& message, bool uiOutput)
{
    if (!m_initialized.load(std::memory_order_acquire)
        || static_cast<int>(level) < m_threshold.load(std::memory_order_relaxed))
        return;

    if (uiOutput) {
        switch (level) {
        case Debug: Q_EMIT uiDebugMessage(message); break;
        case Info: Q_EMIT uiInfoMessage(message); break;
        case Warning: Q_EMIT uiWarningMessage(message); break;
        case Error: Q_EMIT uiErrorMessage(message); break;
        default: Q_EMIT uiLogMessage(message, level); break;
        }
    }

    if (level < Trace || level > Fatal)
        return;
    try {
        const QByteArray utf8 = message.toUtf8();
        BOOST_LOG_SEV(logging::trivial::logger::get(),
                      static_cast<logging::trivial::severity_level>(level))
            << std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()));
    } catch (...) {
        // Logging never ends the operation that logs.
    }
}

void LogManager::logError(const QString& message, bool uiOutput)
{
    log(Error, message, uiOutput);
}

void LogManager::setLogLevel(LogLevel level)
{
    m_threshold.store(static_cast<int>(level), std::memory_order_relaxed);
}
