import { Loader2, LogIn, LogOut, User } from "lucide-react";
import { type ReactNode, useState } from "react";
import { invoke } from "../../lib/bridge";
import { readableError } from "../../lib/errorText";
import { sendSettingsChanged } from "../../lib/pageEvents";
import type { AuthResult } from "../../lib/types";
import { useConnectionStore } from "../../stores/connectionStore";
import { ErrorLine } from "./controls";

interface KeptUser {
  name: string | null;
  email: string | null;
  account: string | null;
}

const NO_USER: KeptUser = { name: null, email: null, account: null };

interface Hooks {
  /** Writes the dialog's edits, so that an edited endpoint is the one signed in to. */
  saveEdits: () => Promise<void>;
  reloadWorkingCopy: () => Promise<void>;
}

/**
 * Sign-in, second factor and sign-out. Held by the dialog for the page's
 * life: the fields, the pending code and the user last signed in survive
 * closing the dialog.
 */
export function useSignIn({ saveEdits, reloadWorkingCopy }: Hooks) {
  const setSignedIn = useConnectionStore((state) => state.setSignedIn);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [awaitingCode, setAwaitingCode] = useState(false);
  const [pendingToken, setPendingToken] = useState<string | null>(null);
  const [kept, setKept] = useState<KeptUser>(NO_USER);

  const complete = async (result: AuthResult) => {
    setSignedIn(true);
    setKept({ name: result.user_name, email: result.user_email, account: result.account_name });
    setEmail("");
    setPassword("");
    setError(null);
    await invoke("get_user_info");
    await reloadWorkingCopy();
    sendSettingsChanged();
  };

  const canSignIn = !busy && email !== "" && password !== "";
  const signIn = async () => {
    if (!canSignIn) return;
    setBusy(true);
    setError(null);
    try {
      await saveEdits();
      const result = await invoke<AuthResult>("sign_in", { email, password });
      if (result.requires_2fa) {
        setAwaitingCode(true);
        setPendingToken(result.token);
        setError(null);
      } else if (result.success) {
        await complete(result);
      } else {
        setError(result.error ? readableError(result.error) : "Sign in failed");
      }
    } catch (failure) {
      setError(readableError(failure, "Sign in failed"));
    } finally {
      setBusy(false);
    }
  };

  const leaveCodeStep = () => {
    setAwaitingCode(false);
    setPendingToken(null);
    setCode("");
  };

  const canVerify = !busy && code.length === 6;
  const verify = async () => {
    if (!canVerify) return;
    setBusy(true);
    setError(null);
    try {
      const result = await invoke<AuthResult>("sign_in_2fa", { jwt: pendingToken ?? "", code });
      if (result.success) {
        leaveCodeStep();
        await complete(result);
      } else {
        setError(result.error ? readableError(result.error) : "Invalid verification code");
      }
    } catch (failure) {
      setError(readableError(failure, "Verification failed"));
    } finally {
      setBusy(false);
    }
  };

  const signOut = async () => {
    try {
      await invoke("sign_out");
      setSignedIn(false);
      setKept(NO_USER);
      await reloadWorkingCopy();
      sendSettingsChanged();
    } catch (failure) {
      console.error("Sign out failed:", failure);
    }
  };

  return {
    busy,
    error,
    email,
    setEmail,
    /** Fills the e-mail field with the stored one while the field is empty. */
    prefillEmail: (stored: string | null | undefined) => setEmail((current) => (current === "" && stored ? stored : current)),
    password,
    setPassword,
    code,
    setCode,
    awaitingCode,
    kept,
    canSignIn,
    signIn,
    canVerify,
    verify,
    leaveCodeStep,
    signOut,
  };
}

export type SignIn = ReturnType<typeof useSignIn>;

/**
 * Who is signed in. It replaces the sign-in form or the code step when they
 * succeed, whose controls then held the focus: the box takes it, so the
 * keyboard goes on from here and a screen reader says who is signed in.
 */
function SignedInBox({ signIn, endpointField }: { signIn: SignIn; endpointField: ReactNode }) {
  const { kept } = signIn;
  const who = kept.name || kept.email || "Signed in";
  return (
    <div
      // The page's focus guard (lib/focus.ts) gives it the focus.
      data-takes-focus=""
      tabIndex={-1}
      role="group"
      aria-label={kept.name || kept.email ? `Signed in as ${who}` : who}
      className="flex flex-col gap-3 rounded border border-border-default bg-bg-secondary p-3 outline-none focus-visible:border-border-focus"
      data-testid="signed-in-box"
    >
      <div className="flex items-center gap-2">
        <User size={16} className="text-fg-secondary" />
        <span data-testid="signed-in-user">{who}</span>
      </div>
      {kept.account && <div className="text-[12px] text-fg-secondary">Account: {kept.account}</div>}
      {endpointField}
      <div>
        <button type="button" className="btn btn-secondary" onClick={() => void signIn.signOut()}>
          <LogOut size={14} />
          Sign Out
        </button>
      </div>
    </div>
  );
}

/** The "Account" section's form: the signed-in box, the code step or the sign-in form. */
export function AccountForm({
  signIn,
  isSignedIn,
  endpointField,
}: {
  signIn: SignIn;
  isSignedIn: boolean;
  endpointField: ReactNode;
}) {
  const { busy, error } = signIn;
  const errorLine = error && <ErrorLine testId="sign-in-error">{error}</ErrorLine>;

  if (isSignedIn) return <SignedInBox signIn={signIn} endpointField={endpointField} />;


  if (signIn.awaitingCode) {
    // Its own key: a fresh form whose code field takes the focus, not the sign-in form's fields reused.
    return (
      <div key="code-step" className="flex flex-col gap-2">
        <span>Enter your verification code</span>
        <input
          className="input"
          placeholder="000000"
          maxLength={6}
          value={signIn.code}
          autoFocus
          aria-label="Verification code"
          onChange={(event) => signIn.setCode(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") void signIn.verify();
          }}
        />
        {errorLine}
        <div className="flex gap-2">
          {/* "Back" to the filled-in sign-in form; the dialog's own Cancel closes it. */}
          <button type="button" className="btn btn-secondary" onClick={signIn.leaveCodeStep}>
            Back
          </button>
          <button type="button" className="btn btn-primary" disabled={!signIn.canVerify} onClick={() => void signIn.verify()}>
            {busy && <Loader2 size={14} className="animate-spin" />}
            Verify
          </button>
        </div>
      </div>
    );
  }

  return (
    <div key="sign-in-form" className="flex flex-col gap-2">
      <span>Sign in to VantaClip</span>
      <input
        className="input"
        type="email"
        placeholder="Email"
        aria-label="Email"
        value={signIn.email}
        onChange={(event) => signIn.setEmail(event.target.value)}
      />
      {endpointField}
      <input
        className="input"
        type="password"
        placeholder="Password"
        aria-label="Password"
        value={signIn.password}
        onChange={(event) => signIn.setPassword(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") void signIn.signIn();
        }}
      />
      {errorLine}
      <div>
        <button type="button" className="btn btn-primary" disabled={!signIn.canSignIn} onClick={() => void signIn.signIn()}>
          {busy ? <Loader2 size={14} className="animate-spin" /> : <LogIn size={14} />}
          Sign In
        </button>
      </div>
    </div>
  );
}
