// The desktop shell serves Qt's channel script here; other transports leave it empty.
