// The client's commands over the object model's interfaces.
#pragma once

#include <string>

#include "client.h"
#include "kordel/momoffmsgbox.h"
#include "eventloop.h"
#include "options.h"

class TCommands
{
public:
    TCommands(const TOptions& aOptions, CClient& aClient, TEventLoop& aLoop, IVoid& aRoot);

    // Logs in as the options say; false with the reason printed.
    bool LogIn();
    // Runs one command line; false when it failed (the reason printed).
    // aQuit is set by "quit".
    bool Run(const std::string& aLine, bool& aQuit);
    // Logs out when logged in; false when the logout did not end in time.
    bool LogOut();

private:
    bool Wait(const std::function<bool()>& aDone, const std::string& aWhat);
    bool Call(const std::vector<std::string>& aInvitees);
    bool Send(const std::vector<std::string>& aWords);
    bool ListMessages();
    bool NewToken();
    bool Download(TUint32 aAttachmentId, const std::string& aPath);
    IMomOffMsgBox* Box();

    const TOptions& iOptions;
    CClient& iClient;
    TEventLoop& iLoop;
    IMOmbrex* iOmbrex = nullptr;
    IMOMOffMsgAction* iOffMsg = nullptr;
    IMOMToken* iToken = nullptr;
    IMOMMissedEvents* iMissed = nullptr;
    IMOMSessionManager* iSessions = nullptr;
    bool iLoggedIn = false;
    // Arrived messages that a wait-message took.
    std::size_t iArrivedTaken = 0;
};
