<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AutoLogin</name>
    <message>
        <source>Incorrect login name or password.</source>
        <translation>Incorrect login name or password.</translation>
    </message>
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message>
        <source>Manual Setup</source>
        <translation>Manual Setup</translation>
    </message>
    <message>
        <source>To use our services, you must read and agree to the License Agreement.</source>
        <translation>To use our services, you must read and agree to the License Agreement.</translation>
    </message>
    <message>
        <source>I agree to the</source>
        <translation>I agree to the</translation>
    </message>
    <message>
        <source>License Agreement</source>
        <translation>License Agreement</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Sign In to start syncing your files.</source>
        <translation>Sign In to start syncing your files.</translation>
    </message>
    <message>
        <source>Email Address</source>
        <translation>Email Address</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect</source>
        <translation>Couldn&apos;t connect</translation>
    </message>
    <message>
        <source>Try it Again with Sign In</source>
        <translation>Try it Again with Sign In</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Sync Now</source>
        <translation>Sync Now</translation>
    </message>
</context>
<context>
    <name>CertificateValidationDialog</name>
    <message>
        <source>Invalid Certificate</source>
        <translation>Invalid Certificate</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>Identity of &apos;%1&apos; cannot be verified.
Server certificate is not trusted.</source>
        <translation>Identity of &apos;%1&apos; cannot be verified.
Server certificate is not trusted.</translation>
    </message>
    <message>
        <source>Reason:</source>
        <translation>Reason:</translation>
    </message>
    <message>
        <source>Certificate information</source>
        <translation>Certificate information</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Issued to:</translation>
    </message>
    <message>
        <source>Issued by:</source>
        <translation>Issued by:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Valid from:</translation>
    </message>
    <message>
        <source>Valid to:</source>
        <translation>Valid to:</translation>
    </message>
    <message>
        <source>I understand the risk, sign me in</source>
        <translation>I understand the risk, sign me in</translation>
    </message>
</context>
<context>
    <name>CustomWindow</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>DialogInfo</name>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DirectorySelectionDialog</name>
    <message>
        <source>Select folders</source>
        <translation>Select folders</translation>
    </message>
</context>
<context>
    <name>Header</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>KXDataModelItem</name>
    <message>
        <source>Now</source>
        <translation>Now</translation>
    </message>
    <message numerus="yes">
        <source>%n seconds(s) ago</source>
        <translation>
            <numerusform>%n second ago</numerusform>
            <numerusform>%n seconds ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minute(s) ago</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hour(s) ago</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n day(s) ago</source>
        <translation>
            <numerusform>%n day ago</numerusform>
            <numerusform>%n days ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>KXDialog</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>KXMainListViewDelegate</name>
    <message>
        <source>dd.MM.yyyy hh:mm:ss</source>
        <translation>dd.MM.yyyy hh:mm:ss</translation>
    </message>
    <message>
        <source>Open in %1</source>
        <translation>Open in %1</translation>
    </message>
    <message>
        <source>Sync Again</source>
        <translation>Sync Again</translation>
    </message>
    <message>
        <source>unknown user</source>
        <translation>unknown user</translation>
    </message>
    <message>
        <source>can read</source>
        <translation>can read</translation>
    </message>
    <message>
        <source>can write</source>
        <translation>can write</translation>
    </message>
    <message>
        <source>has all control</source>
        <translation>has all control</translation>
    </message>
    <message>
        <source>has full control</source>
        <translation>has full control</translation>
    </message>
    <message>
        <source>is an owner</source>
        <translation>is an owner</translation>
    </message>
    <message>
        <source>custom control</source>
        <translation>custom control</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Share</translation>
    </message>
</context>
<context>
    <name>KXMainListViewHeader</name>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>Shared</source>
        <translation>Shared</translation>
    </message>
</context>
<context>
    <name>KXMessageBox</name>
    <message>
        <source>Server not available.</source>
        <translation>Server not available.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>KXSearchBar</name>
    <message>
        <source>Search</source>
        <translation>Search</translation>
    </message>
</context>
<context>
    <name>KXSettingsDrawer</name>
    <message>
        <source>Change synchronized folders</source>
        <translation>Change synchronized folders</translation>
    </message>
    <message>
        <source>Do you really want to change the synchronized folders?
Unselected folders will be deleted from the local computer, added folders will be downloaded from the server.</source>
        <translation>Do you really want to change the synchronized folders?
Unselected folders will be deleted from the local computer, added folders will be downloaded from the server.</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt; &lt;span style=&quot;font-size:12px;color:#A7ADB3&quot;&gt;of &lt;span style=&quot;color:#0088CE&quot;&gt;%2&lt;/span&gt; available&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt; &lt;span style=&quot;font-size:12px;color:#A7ADB3&quot;&gt;of &lt;span style=&quot;color:#0088CE&quot;&gt;%2&lt;/span&gt; available&lt;/span&gt;</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:15px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Select the application language.</source>
        <translation>Select the application language.</translation>
    </message>
    <message>
        <source>Storage Folder</source>
        <translation>Storage Folder</translation>
    </message>
    <message>
        <source>Select folder for storing Brindle files.</source>
        <translation>Select folder for storing Brindle files.</translation>
    </message>
    <message>
        <source>Change Folder</source>
        <translation>Change Folder</translation>
    </message>
    <message>
        <source>Choose What to Sync</source>
        <translation>Choose What to Sync</translation>
    </message>
    <message>
        <source>Group shared data</source>
        <translation>Group shared data</translation>
    </message>
    <message>
        <source>All Group shared data</source>
        <translation>All Group shared data</translation>
    </message>
    <message>
        <source>Choose folders</source>
        <translation>Choose folders</translation>
    </message>
    <message>
        <source>Only my data</source>
        <translation>Only my data</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>Notifications</source>
        <translation>Notifications</translation>
    </message>
    <message>
        <source>Do you want to see notifications of synchronization progress?</source>
        <translation>Do you want to see notifications of synchronization progress?</translation>
    </message>
    <message>
        <source>Send Notifications</source>
        <translation>Send Notifications</translation>
    </message>
    <message>
        <source>Run on Startup</source>
        <translation>Run on Startup</translation>
    </message>
    <message>
        <source>Do you want to run the app when operating system starts?</source>
        <translation>Do you want to run the app when operating system starts?</translation>
    </message>
    <message>
        <source>Run on System Startup</source>
        <translation>Run on System Startup</translation>
    </message>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Version %1 (%2)</source>
        <translation>Version %1 (%2)</translation>
    </message>
</context>
<context>
    <name>KXShareComboBox</name>
    <message>
        <source>Can Read</source>
        <translation>Can Read</translation>
    </message>
    <message>
        <source>Can Edit</source>
        <translation>Can Edit</translation>
    </message>
    <message>
        <source>All Control</source>
        <translation>All Control</translation>
    </message>
    <message>
        <source>Full Control</source>
        <translation>Full Control</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>Remove Access</source>
        <translation>Remove Access</translation>
    </message>
    <message>
        <source>Custom Control</source>
        <translation>Custom Control</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>All</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Full</source>
        <translation>Full</translation>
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
    <name>LoginCompletePanel</name>
    <message>
        <source>Kestrix Brindle Setup is Complete!</source>
        <translation>Kestrix Brindle Setup is Complete!</translation>
    </message>
    <message>
        <source>Thank you! You can Sync your account now.</source>
        <translation>Thank you! You can Sync your account now.</translation>
    </message>
    <message>
        <source>Sync Group shared data</source>
        <translation>Sync Group shared data</translation>
    </message>
    <message>
        <source>Choose which group shared data do you want to synchronize</source>
        <translation>Choose which group shared data do you want to synchronize</translation>
    </message>
    <message>
        <source>All Group shared data</source>
        <translation>All Group shared data</translation>
    </message>
    <message>
        <source>Choose folders</source>
        <translation>Choose folders</translation>
    </message>
    <message>
        <source>Sync only my data</source>
        <translation>Sync only my data</translation>
    </message>
    <message>
        <source>Only your own data will be synchronized</source>
        <translation>Only your own data will be synchronized</translation>
    </message>
    <message>
        <source>Only my data</source>
        <translation>Only my data</translation>
    </message>
</context>
<context>
    <name>LoginProgressBar</name>
    <message>
        <source>Welcome</source>
        <translation>Welcome</translation>
    </message>
    <message>
        <source>Account Details</source>
        <translation>Account Details</translation>
    </message>
    <message>
        <source>Folders &amp; Drive</source>
        <translation>Folders &amp; Drive</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Brindle</source>
        <translation>Brindle</translation>
    </message>
</context>
<context>
    <name>ManualLogin</name>
    <message>
        <source>Login failed!</source>
        <translation>Login failed!</translation>
    </message>
    <message>
        <source>Configuration failed!</source>
        <translation>Configuration failed!</translation>
    </message>
    <message>
        <source>Alert</source>
        <translation>Alert</translation>
    </message>
    <message>
        <source>Are you sure you want to quit?</source>
        <translation>Are you sure you want to quit?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>Sync Now</source>
        <translation>Sync Now</translation>
    </message>
    <message>
        <source>This Wizard will install and setup Brindle on your computer.</source>
        <translation>This Wizard will install and setup Brindle on your computer.</translation>
    </message>
    <message>
        <source>Welcome to Kestrix Brindle Setup</source>
        <translation>Welcome to Kestrix Brindle Setup</translation>
    </message>
    <message>
        <source>Account Details</source>
        <translation>Account Details</translation>
    </message>
    <message>
        <source>Server Address</source>
        <translation>Server Address</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Folders &amp; Drive</source>
        <translation>Folders &amp; Drive</translation>
    </message>
    <message>
        <source>Storage Folder</source>
        <translation>Storage Folder</translation>
    </message>
    <message>
        <source>Choose the Storage folder location where you sync your files and folders.</source>
        <translation>Choose the Storage folder location where you sync your files and folders.</translation>
    </message>
    <message>
        <source>Change Folder</source>
        <translation>Change Folder</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Permission change was not succesful</source>
        <translation>Permission change was not succesful</translation>
    </message>
    <message>
        <source>Permissions load fail.</source>
        <translation>Permissions load fail.</translation>
    </message>
    <message>
        <source>Notifications enabled.</source>
        <translation>Notifications enabled.</translation>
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
    <name>ShareDialog</name>
    <message>
        <source>Share</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>To:</source>
        <translation>To:</translation>
    </message>
    <message>
        <source>Email Address</source>
        <translation>Email Address</translation>
    </message>
    <message>
        <source>Files can only be shared as a link</source>
        <translation>Files can only be shared as a link</translation>
    </message>
    <message>
        <source>unknown user</source>
        <translation>unknown user</translation>
    </message>
    <message>
        <source>unknown email</source>
        <translation>unknown email</translation>
    </message>
    <message>
        <source>Copy Link</source>
        <translation>Copy Link</translation>
    </message>
    <message>
        <source>The link was copied to the clipboard</source>
        <translation>The link was copied to the clipboard</translation>
    </message>
</context>
<context>
    <name>Widget</name>
    <message>
        <source>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1 &lt;span style=&quot;color:#A7ADB3&quot;&gt;of&lt;/span&gt; %2&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1 &lt;span style=&quot;color:#A7ADB3&quot;&gt;of&lt;/span&gt; %2&lt;/span&gt;</translation>
    </message>
    <message>
        <source>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</source>
        <translation>&lt;span style=&quot;font-size:12px;color:#0088CE&quot;&gt;Used %1&lt;/span&gt;</translation>
    </message>
    <message>
        <source>pausing</source>
        <translation>pausing</translation>
    </message>
    <message>
        <source>analyzing</source>
        <translation>analyzing</translation>
    </message>
    <message>
        <source>resume</source>
        <translation>resume</translation>
    </message>
    <message>
        <source>pause</source>
        <translation>pause</translation>
    </message>
    <message>
        <source>Brindle folder is empty</source>
        <translation>Brindle folder is empty</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>Open Brindle</source>
        <translation>Open Brindle</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Sign in</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXSettingsViewModel</name>
    <message>
        <source>Synchronized folders not changed</source>
        <translation>Synchronized folders not changed</translation>
    </message>
    <message>
        <source>The synchronized folders could not be changed: %1</source>
        <translation>The synchronized folders could not be changed: %1</translation>
    </message>
    <message>
        <source>the settings file cannot be written</source>
        <translation>the settings file cannot be written</translation>
    </message>
    <message>
        <source>No internet connection</source>
        <translation>No internet connection</translation>
    </message>
    <message>
        <source>This property can be changed only when internet connection is available</source>
        <translation>This property can be changed only when internet connection is available</translation>
    </message>
    <message>
        <source>Select Directory</source>
        <translation>Select Directory</translation>
    </message>
    <message>
        <source>Sync Path Exists</source>
        <translation>Sync Path Exists</translation>
    </message>
    <message>
        <source>Sync path exists, rename old or select another destination</source>
        <translation>Sync path exists, rename old or select another destination</translation>
    </message>
    <message>
        <source>Rename old</source>
        <translation>Rename old</translation>
    </message>
    <message>
        <source>Select destination</source>
        <translation>Select destination</translation>
    </message>
    <message>
        <source>Selected directory contains folder &quot;Kestrix&quot;, please select another directory</source>
        <translation>Selected directory contains folder &quot;Kestrix&quot;, please select another directory</translation>
    </message>
    <message>
        <source>Move error</source>
        <translation>Move error</translation>
    </message>
    <message>
        <source>Error during move: %1</source>
        <translation>Error during move: %1</translation>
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
<context>
    <name>kx::ui::KXUIDialog</name>
    <message>
        <source>SSL certificate is OK</source>
        <translation>SSL certificate is OK</translation>
    </message>
    <message>
        <source>SSL certificate general error</source>
        <translation>SSL certificate general error</translation>
    </message>
    <message>
        <source>SSL certificate is not yet valid</source>
        <translation>SSL certificate is not yet valid</translation>
    </message>
    <message>
        <source>SSL certificate has expired</source>
        <translation>SSL certificate has expired</translation>
    </message>
    <message>
        <source>Hostname of the SSL certificate does&amp;nbsp;not&amp;nbsp;match server hostname</source>
        <translation>Hostname of the SSL certificate does&amp;nbsp;not&amp;nbsp;match server hostname</translation>
    </message>
    <message>
        <source>SSL certificate is not trusted</source>
        <translation>SSL certificate is not trusted</translation>
    </message>
    <message>
        <source>SSL certificate chain verification&amp;nbsp;failed</source>
        <translation>SSL certificate chain verification&amp;nbsp;failed</translation>
    </message>
    <message>
        <source>SSL certificate has been revoked</source>
        <translation>SSL certificate has been revoked</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Unknown error</translation>
    </message>
</context>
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
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 GB</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 TB</source>
        <translation>%1 TB</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUILogin</name>
    <message>
        <source>Password is empty!</source>
        <translation>Password is empty!</translation>
    </message>
    <message>
        <source>Empty login informations!</source>
        <translation>Empty login informations!</translation>
    </message>
    <message>
        <source>Domain not found!</source>
        <translation>Domain not found!</translation>
    </message>
    <message>
        <source>The account cannot be stored: %1</source>
        <translation>The account cannot be stored: %1</translation>
    </message>
    <message>
        <source>Remote server is too old. Server version (%1), require (%2). Please contact support.</source>
        <translation>Remote server is too old. Server version (%1), require (%2). Please contact support.</translation>
    </message>
    <message>
        <source>Remote server (%1) uses invalid SSL certificate.</source>
        <translation>Remote server (%1) uses invalid SSL certificate.</translation>
    </message>
    <message>
        <source>Corrupted configuration!</source>
        <translation>Corrupted configuration!</translation>
    </message>
    <message>
        <source>Sync Path Exists</source>
        <translation>Sync Path Exists</translation>
    </message>
    <message>
        <source>Sync path exists, rename old or select destination</source>
        <translation>Sync path exists, rename old or select destination</translation>
    </message>
    <message>
        <source>Rename old</source>
        <translation>Rename old</translation>
    </message>
    <message>
        <source>Move destination</source>
        <translation>Move destination</translation>
    </message>
    <message>
        <source>Move Directory</source>
        <translation>Move Directory</translation>
    </message>
    <message>
        <source>Sync folder already exists!</source>
        <translation>Sync folder already exists!</translation>
    </message>
    <message>
        <source>The sync folder cannot be stored: %1</source>
        <translation>The sync folder cannot be stored: %1</translation>
    </message>
    <message>
        <source>Cannot create the sync folder %1</source>
        <translation>Cannot create the sync folder %1</translation>
    </message>
    <message>
        <source>Synchronization could not be started: %1</source>
        <translation>Synchronization could not be started: %1</translation>
    </message>
</context>
<context>
    <name>kx::ui::KXUISystemTrayWidget</name>
    <message>
        <source>https://help.kestrix.com/brindle</source>
        <translation>https://help.kestrix.com/brindle</translation>
    </message>
    <message>
        <source>Starting...</source>
        <translation>Starting...</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>Initializing...</translation>
    </message>
    <message>
        <source>Waiting for user login...</source>
        <translation>Waiting for user login...</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Connecting...</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>Syncing...</source>
        <translation>Syncing...</translation>
    </message>
    <message>
        <source>Synced</source>
        <translation>Synced</translation>
    </message>
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message numerus="yes">
        <source>%n second(s) left</source>
        <translation>
            <numerusform>%n second left</numerusform>
            <numerusform>%n seconds left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minutes left</source>
        <translation>
            <numerusform>%n minute left</numerusform>
            <numerusform>%n minutes left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hours left</source>
        <translation>
            <numerusform>%n hour left</numerusform>
            <numerusform>%n hours left</numerusform>
        </translation>
    </message>
    <message>
        <source>∞ days left</source>
        <translation>∞ days left</translation>
    </message>
    <message numerus="yes">
        <source>%n days left</source>
        <translation>
            <numerusform>%n day left</numerusform>
            <numerusform>%n days left</numerusform>
        </translation>
    </message>
    <message>
        <source>Not synced yet</source>
        <translation>Not synced yet</translation>
    </message>
    <message>
        <source>Today %1</source>
        <translation>Today %1</translation>
    </message>
    <message>
        <source>Yesterday %1</source>
        <translation>Yesterday %1</translation>
    </message>
    <message>
        <source>Pause syncing</source>
        <translation>Pause syncing</translation>
    </message>
    <message>
        <source>Resume syncing</source>
        <translation>Resume syncing</translation>
    </message>
    <message>
        <source>Syncing %1%</source>
        <translation>Syncing %1%</translation>
    </message>
    <message>
        <source>Unpin widget</source>
        <translation>Unpin widget</translation>
    </message>
    <message>
        <source>Pin widget</source>
        <translation>Pin widget</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <source>Help center</source>
        <translation>Help center</translation>
    </message>
    <message>
        <source>Log out</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>Quit Kestrix Brindle</source>
        <translation>Quit Kestrix Brindle</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>Show widget</source>
        <translation>Show widget</translation>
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
    <message>
        <source>Kestrix Brindle</source>
        <translation>Kestrix Brindle</translation>
    </message>
    <message>
        <source>Do you want to delete the user settings stored on this computer?</source>
        <translation>Do you want to delete the user settings stored on this computer?</translation>
    </message>
    <message>
        <source>The files in %1 stay on this computer.</source>
        <translation>The files in %1 stay on this computer.</translation>
    </message>
    <message>
        <source>Cannot copy source to subfolder [{0} -&gt; {1}]</source>
        <translation>Cannot copy source to subfolder [{0} -&gt; {1}]</translation>
    </message>
    <message>
        <source>Conflicting changes solved</source>
        <translation>Conflicting changes solved</translation>
    </message>
    <message>
        <source>The sync state was damaged and has been rebuilt. No file is lost: files that differ between this computer and the server are kept in both versions. The damaged sync state is kept as %1</source>
        <translation>The sync state was damaged and has been rebuilt. No file is lost: files that differ between this computer and the server are kept in both versions. The damaged sync state is kept as %1</translation>
    </message>
    <message>
        <source>The sync state %1 was written by a newer version of Kestrix Brindle and is left as it is. Please run the current application version.</source>
        <translation>The sync state %1 was written by a newer version of Kestrix Brindle and is left as it is. Please run the current application version.</translation>
    </message>
    <message>
        <source>Cannot start synchronization</source>
        <translation>Cannot start synchronization</translation>
    </message>
    <message>
        <source>The sync state %1 cannot be written by your user, so nothing could be recorded. Nothing was changed: make the file writable and start Kestrix Brindle again.</source>
        <translation>The sync state %1 cannot be written by your user, so nothing could be recorded. Nothing was changed: make the file writable and start Kestrix Brindle again.</translation>
    </message>
    <message>
        <source>The sync state %1 cannot be used (%2). Nothing was changed: repair or move the file and start Kestrix Brindle again.</source>
        <translation>The sync state %1 cannot be used (%2). Nothing was changed: repair or move the file and start Kestrix Brindle again.</translation>
    </message>
</context>
</TS>
