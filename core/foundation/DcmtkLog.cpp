/*
 * Redirects DCMTK's log messages into the program's Boost.Log output. install() puts one appender
 * on DCMTK's root logger; for each event that appender maps the level with levelFor and writes a
 * record marked as file-only. setLevel works on the other side, setting the threshold below which
 * DCMTK drops messages before the appender sees them.
 */
#include "DcmtkLog.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/logger.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>


#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>

#include <mutex>
#include <string_view>

namespace {

namespace log4 = dcmtk::log4cplus;
namespace logging = boost::log;

using FileOnlyLogger = logging::sources::severity_logger_mt<logging::trivial::severity_level>;

// The trivial logger's severities with the file-only attribute.
FileOnlyLogger& fileOnlyLogger()
{
    // Built once, on first use, and shared by all threads; the severity_logger_mt type does the
    // locking. The attribute sits on the logger, so every record written through it carries the
    // mark.
    static FileOnlyLogger logger = [] {
        FileOnlyLogger made;
        made.add_attribute(DcmtkLog::kFileOnlyAttribute, logging::attributes::constant<bool>(true));
        return made;
    }();
    return logger;
}

class LogManagerAppender : public log4::Appender
{
public:
    LogManagerAppender() { setName(DCMTK_LOG4CPLUS_TEXT("zerova-log")); }
    // log4cplus needs destructorImpl() called from the derived destructor, because it calls the
    // virtual close(), which the base destructor could no longer reach.
    ~LogManagerAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const log4::spi::InternalLoggingEvent& event) override
    {
        // Records before the log is set up are dropped, as LogManager drops its own.
        if (!LogManager::instance()->isInitialized())
            return;
        const OFString& message = event.getMessage();
        try {
            BOOST_LOG_SEV(fileOnlyLogger(),
                          static_cast<logging::trivial::severity_level>(DcmtkLog::levelFor(event.getLogLevel())))
                << "[DCMTK] " << std::string_view(message.c_str(), message.size());
        } catch (...) {
            // Logging never ends the operation that logs.
        }
    }
};

} // namespace

namespace DcmtkLog {

// Compares thresholds from the highest down, so a level between two named ones takes the lower
// name. Trace falls through to Debug.
LogManager::LogLevel levelFor(int dcmtkLevel)
{
    if (dcmtkLevel >= log4::FATAL_LOG_LEVEL)
        return LogManager::Fatal;
    if (dcmtkLevel >= log4::ERROR_LOG_LEVEL)
        return LogManager::Error;
    if (dcmtkLevel >= log4::WARN_LOG_LEVEL)
        return LogManager::Warning;
    if (dcmtkLevel >= log4::INFO_LOG_LEVEL)
        return LogManager::Info;
    return LogManager::Debug;
}

void install()
{
    // Threads that arrive during the first call wait until the appender is in place; later calls
    // do nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        // DCMTK sets its loggers up on first use; do that first, then take the console away.
        OFLog::getLogger("dcmtk");
        log4::Logger root = log4::Logger::getRoot();
        root.removeAllAppenders();
        root.addAppender(log4::SharedAppenderPtr(new LogManagerAppender));
    });
}

void setLevel(LogManager::LogLevel level)
{
    // Comes first so that DCMTK's set-up on first use is over before the level is set below.
    install();
    log4::LogLevel dcmtkLevel = log4::INFO_LOG_LEVEL;
    switch (level) {
    case LogManager::Trace: dcmtkLevel = log4::TRACE_LOG_LEVEL; break;
    case LogManager::Debug: dcmtkLevel = log4::DEBUG_LOG_LEVEL; break;
    case LogManager::Info: dcmtkLevel = log4::INFO_LOG_LEVEL; break;
    case LogManager::Warning: dcmtkLevel = log4::WARN_LOG_LEVEL; break;
    case LogManager::Error: dcmtkLevel = log4::ERROR_LOG_LEVEL; break;
    case LogManager::Fatal: dcmtkLevel = log4::FATAL_LOG_LEVEL; break;
    }
    log4::Logger::getRoot().setLogLevel(dcmtkLevel);
}

} // namespace DcmtkLog
