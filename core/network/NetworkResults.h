// The value records a connection test and a study query hand back to their callers.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <utility>

// Outcome of one C-ECHO.
struct EchoTestResult
{
    bool success = false; // the peer answered the echo with status success
    QString message;      // readable outcome or error text

    EchoTestResult() = default;
    EchoTestResult(bool success, const QString& message) : success(success), message(message) {}
};

// Outcome of one study C-FIND: one map per study found, in the order of the responses, under
// the keys "PatientName", "PatientID", "StudyInstanceUID", "StudyDate", "StudyDescription",
// "Modality", "NumberOfInstances", "PatientSex", "PatientAge", "PatientBirthDate",
// "PatientBirthTime", "StudyTime", "InstitutionName" and "ReferringPhysician" (a key only when
// the response carried the attribute).
struct QueryStudiesResult
{
    bool success = false;
    QString message;
    QList<QMap<QString, QString>> studies;

    QueryStudiesResult() = default;
    QueryStudiesResult(bool success, const QString& message) : success(success), message(message) {}
    QueryStudiesResult(const QueryStudiesResult&) = default;
    QueryStudiesResult& operator=(const QueryStudiesResult&) = default;
    // A moved-from result keeps its flag and text and has an empty study list.
    QueryStudiesResult(QueryStudiesResult&& other) noexcept
        : success(other.success), message(std::move(other.message)), studies(std::exchange(other.studies, {}))
    {
    }
    QueryStudiesResult& operator=(QueryStudiesResult&& other) noexcept
    {
        success = other.success;
        message = std::move(other.message);
        studies = std::exchange(other.studies, {});
        return *this;
    }
    ~QueryStudiesResult() = default;
};
