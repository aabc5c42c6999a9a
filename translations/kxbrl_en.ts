<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>kx::ui::KXUIHelper</name>
    <message>
        <source>- B</source>
        <translation>- B</translation>
    </message>
    <message>
        <source>%1 kB</source>
        <translation>%1 kB</translation>
    </message>
    <message>
        <source>∞</source>
        <translation>∞</translation>
    </message>
</context>
<context>
    <name>KXUIMain</name>
    <message>
        <source>Unknown startup error.</source>
        <translation>Unknown startup error.</translation>
    </message>
    <message>
        <source>Synchronize directory error</source>
        <translation>Synchronize directory error</translation>
    </message>
    <message>
        <source>Actual directory and sync metadata are different. Please decide what to do.</source>
        <translation>Actual directory and sync metadata are different. Please decide what to do.</translation>
    </message>
    <message>
        <source>Merge local and remote data.</source>
        <translation>Merge local and remote data.</translation>
    </message>
    <message>
        <source>Delete local data and download remote.</source>
        <translation>Delete local data and download remote.</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Quit Kestrix Brindle</translation>
    </message>
    <message>
        <source>Login error</source>
        <translation>Login error</translation>
    </message>
    <message>
        <source>Enter credentials</source>
        <translation>Enter credentials</translation>
    </message>
    <message>
        <source>Remote server rejected login information.

Message: %1</source>
        <translation>Remote server rejected login information.

Message: %1</translation>
    </message>
    <message>
        <source>Remote server (%1) uses invalid SSL certificate.</source>
        <translation>Remote server (%1) uses invalid SSL certificate.</translation>
    </message>
    <message>
        <source>Server error</source>
        <translation>Server error</translation>
    </message>
    <message>
        <source>Remote server is too old. Server version (%1), require (%2). Please contact support.</source>
        <translation>Remote server is too old. Server version (%1), require (%2). Please contact support.</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>Application error</source>
        <translation>Application error</translation>
    </message>
    <message>
        <source>Application starup failed.
%1</source>
        <translation>Application starup failed.
%1</translation>
    </message>
</context>
<context>
    <name>kx::ui::KestrixLoginValidationThread</name>
    <message>
        <source>Domain lookup failed</source>
        <translation>Domain lookup failed</translation>
    </message>
    <message>
        <source>Invalid username or password.</source>
        <translation>Invalid username or password.</translation>
    </message>
    <message>
        <source>Connection failed.</source>
        <translation>Connection failed.</translation>
    </message>
    <message>
        <source>Connection timeout.</source>
        <translation>Connection timeout.</translation>
    </message>
    <message>
        <source>Server certificate verification failed.</source>
        <translation>Server certificate verification failed.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Unknown error.</translation>
    </message>
    <message>
        <source>Couldn&apos;t initialize webdav client</source>
        <translation>Couldn&apos;t initialize webdav client</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect to WebDav.</source>
        <translation>Couldn&apos;t connect to WebDav.</translation>
    </message>
    <message>
        <source>Couldn&apos;t access user credentials.</source>
        <translation>Couldn&apos;t access user credentials.</translation>
    </message>
    <message>
        <source>Unknown startup error.</source>
        <translation>Unknown startup error.</translation>
    </message>
</context>
<context>
    <name>RVError</name>
    <message>
        <source>There is less then %1 MB left. Application paused to not harm your computer.</source>
        <translation>There is less then %1 MB left. Application paused to not harm your computer.</translation>
    </message>
    <message>
        <source>There is %1 MB space left but file required %2 MB. Application paused to not harm your computer.</source>
        <translation>There is %1 MB space left but file required %2 MB. Application paused to not harm your computer.</translation>
    </message>
    <message>
        <source>There is %1 MB space left but application required %2 MB. Application paused to not harm your computer.</source>
        <translation>There is %1 MB space left but application required %2 MB. Application paused to not harm your computer.</translation>
    </message>
    <message>
        <source>Cannot login to server. Application paused.</source>
        <translation>Cannot login to server. Application paused.</translation>
    </message>
</context>
<context>
    <name>rv</name>
    <message>
        <source>Confirmation</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>Resync</source>
        <translation>Resync</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>The sync directory belongs to another user, resync (logout because of security reason) and download again or quit and fix sync directory.</source>
        <translation>The sync directory belongs to another user, resync (logout because of security reason) and download again or quit and fix sync directory.</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>The application is not installed, some features may not function properly</source>
        <translation>The application is not installed, some features may not function properly</translation>
    </message>
    <message>
        <source>Run anyway</source>
        <translation>Run anyway</translation>
    </message>
    <message>
        <source>The sync diretory not found, resync (logout because of security reason) and download again or quit and restore sync directory.</source>
        <translation>The sync diretory not found, resync (logout because of security reason) and download again or quit and restore sync directory.</translation>
    </message>
    <message>
        <source>Version conflict</source>
        <translation>Version conflict</translation>
    </message>
    <message>
        <source>Please run the current application version</source>
        <translation>Please run the current application version</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>Stopping...</translation>
    </message>
    <message numerus="yes">
        <source>Added %n files</source>
        <translation>
            <numerusform>Added %n file</numerusform>
            <numerusform>Added %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Downloaded %n files</source>
        <translation>
            <numerusform>Downloaded %n file</numerusform>
            <numerusform>Downloaded %n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Uploaded %n files</source>
        <translation>
            <numerusform>Uploaded %n file</numerusform>
            <numerusform>Uploaded %n files</numerusform>
        </translation>
    </message>
    <message>
        <source>A directory ({0}) has been shared with you by {1}.</source>
        <translation>A directory ({0}) has been shared with you by {1}.</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUIConflictSolver</name>
    <message>
        <source>Yes - Delete from server.</source>
        <translation>Yes - Delete from server.</translation>
    </message>
    <message>
        <source>No - Download from server.</source>
        <translation>No - Download from server.</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Quit Kestrix Brindle</translation>
    </message>
    <message numerus="yes">
        <source>You are going to delete root directories (%n) from server.

%1
Are you sure?</source>
        <translation>
            <numerusform>You are going to delete a root directory (%n) from server.

%1
Are you sure?</numerusform>
            <numerusform>You are going to delete root directories (%n) from server.

%1
Are you sure?</numerusform>
        </translation>
    </message>
    <message>
        <source>Synchronize directory error</source>
        <translation>Synchronize directory error</translation>
    </message>
</context>
</TS>
