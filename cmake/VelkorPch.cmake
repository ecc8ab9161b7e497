# Precompiled headers: the standard library, Qt and Boost.JSON are parsed once per tree instead of once
# per file (they are most of every file's preprocessed text). Off: every file must still compile alone.
option(VELKOR_PCH "Precompile the heavy third-party headers" ON)

set(VELKOR_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstdint> <cstring> <deque> <functional> <map> <memory>
  <optional> <set> <string> <string_view> <unordered_map> <unordered_set> <utility> <variant> <vector>
  <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QElapsedTimer>
  <QtCore/QHash> <QtCore/QList> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString>
  <QtCore/QStringList> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUrlQuery>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtWebSockets/QWebSocket>
  <boost/json.hpp>)

# The anchor targets own a header; every other target reuses the one of what it links (same flags).
function(velkor_pch_anchor target)
  if(NOT VELKOR_PCH)
    return()
  endif()
  set(extra ${ARGN})
  target_precompile_headers(${target} PRIVATE ${VELKOR_PCH_HEADERS} ${extra})
endfunction()

function(velkor_pch target anchor)
  if(NOT VELKOR_PCH)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${anchor})
endfunction()
