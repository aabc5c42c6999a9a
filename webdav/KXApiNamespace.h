// The server's private XML namespaces as this client writes them. The account API and the notification
// protocol share the API namespace; the test server's --api-ns switch must match it.
#pragma once

inline constexpr char kKestrixApiNamespace[] = "http://kestrix.com/api/";
