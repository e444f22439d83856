/**
 * Every desktop-service operation the page uses: the service method it calls, how its arguments
 * are ordered and defaulted, and how its result is decoded.
 */
import { readAllSubtitleTracks, readPlaybackSettings, readPlayerSidebarOpen, readTranslationPreference, readDictMode, readLanguagePreference } from '../lib/settings';
import { browserLanguages, resolveAutoTranslationTarget, resolveLocale } from '../lib/languages';
import type {
  TranslationSettings,
  ASRStatus,
  AccountServer,
  BinaryStatus,
  ConnectionTestResult,
  DictionarySyncResult,
  DownloadSettings,
  DownloadTask,
  EmailChallenge,
  EnqueueRequest,
  EnqueueResult,
  Playlist,
  ProviderConfig,
  ProviderUpdateInput,
  RemoteDictionaryEntry,
  RuntimeInfo,
  Session,
  SyncResult,
  ToolchainStatus,
  TranscribeOptions,
  TranscriptionPartial,
  UpdateState,
  VideoComprehension,
  ReviewFitResult,
  PickedAnkiPackage,
  StoredReviewParameters,
  VideoItem,
  VideoPage,
} from './types';

/** Where a saved word was met: its library video and the line's times. */
export interface WordMoment {
  videoId: string;
  startMs: number;
  endMs: number;
  sentence: string;
}

/** A line of another library video where the word was met. */
export interface WordMeeting {
  videoId: string;
  title: string;
  startMs: number;
  endMs: number;
  text: string;
  /** How often the word is said in that video. */
  count: number;
}

/** A line to explain, its neighbours as context, the clicked word and the learner's language. */
export interface ExplainLineRequest {
  line: string;
  before: string[];
  after: string[];
  word?: string;
  language: string;
}

/** What an export to Anki carries besides the words: the translation track and the deck. */
export interface AnkiExportOptions {
  translationLanguage?: string;
  deckName?: string;
}
export interface AnkiCardCounts {
  cards: number;
  clips: number;
  frames: number;
}
export interface AnkiPackageResult extends AnkiCardCounts {
  path: string;
}
export interface AnkiPushResult extends AnkiCardCounts {
  added: number;
  duplicates: number;
}

export interface Operation<A extends unknown[], R> {
  method: string;
  /** Builds the argument list sent to the service, in its order, with defaults applied. */
  args: (...a: A) => unknown[];
  decode: (raw: unknown) => R;
  /** Read operations answer from the demonstration data in showcase mode. */
  read?: boolean;
}

function op<A extends unknown[], R>(
  method: string,
  args: (...a: A) => unknown[],
  decode: (raw: unknown) => R = (raw) => raw as R,
  read = false,
): Operation<A, R> {
  return { method, args, decode, read };
}

const none = (): unknown[] => [];
const list = <T>(raw: unknown): T[] => (Array.isArray(raw) ? (raw as T[]) : []);
const nullable = <T>(raw: unknown): T | null => (raw === undefined || raw === null ? null : (raw as T));
const nothing = (): void => undefined;

/** The current translation target, with "auto" resolved. */
export function currentTranslationTarget(): string {
  const pref = readTranslationPreference();
  if (pref !== 'auto') return pref;
  const langs = browserLanguages();
  return resolveAutoTranslationTarget(langs, resolveLocale(readLanguagePreference(), langs), readDictMode(langs));
}

/** The two flags of OpenPlayerWindow, computed from local storage. */
export function playerWindowFlags(): [sidebarOpen: boolean, hideMain: boolean] {
  try {
    const settings = readPlaybackSettings();
    const sidebar = settings.defaultImmersive ? false : readPlayerSidebarOpen();
    return [sidebar, settings.hideMainOnPlay];
  } catch {
    return [true, true];
  }
}

export type EnqueueInput = Pick<EnqueueRequest, 'url'> & Partial<EnqueueRequest>;

export function fullEnqueueRequest(input: EnqueueInput): EnqueueRequest {
  return {
    url: input.url,
    videoId: input.videoId ?? '',
    title: input.title ?? '',
    channel: input.channel ?? '',
    thumbnailUrl: input.thumbnailUrl ?? '',
    quality: input.quality ?? 'best',
    force: input.force ?? false,
    skipBuiltInSubs: input.skipBuiltInSubs ?? false,
    autoTranscribe: input.autoTranscribe ?? false,
    whisperModelId: input.whisperModelId ?? '',
    smartSegment: input.smartSegment ?? true,
    autoTranslate: input.autoTranslate ?? false,
    translateTargetLang: input.translateTargetLang ?? currentTranslationTarget(),
  };
}

export const operations = {
  getRuntimeInfo: op<[], RuntimeInfo>('GetRuntimeInfo', none, undefined, true),
  getToolchainStatus: op<[], ToolchainStatus>('GetToolchainStatus', none, undefined, true),
  checkToolchainUpdates: op<[force?: boolean], ToolchainStatus>('CheckToolchainUpdates', (force = false) => [force]),
  installYtDlp: op<[], BinaryStatus>('InstallYtDlp', none),
  installFFmpeg: op<[], ToolchainStatus>('InstallFFmpeg', none),
  installDeno: op<[], BinaryStatus>('InstallDeno', none),
  listSystemTools: op<[], BinaryStatus[]>('ListSystemTools', none, list, true),
  getDownloadSettings: op<[], DownloadSettings>('GetDownloadSettings', none, undefined, true),
  setDownloadSettings: op<[settings: DownloadSettings], DownloadSettings>('SetDownloadSettings', (s) => [s]),
  resumeInterruptedTasks: op<[], DownloadTask[]>('ResumeInterruptedTasks', none, list),
  resumeTask: op<[taskId: string], DownloadTask | null>('ResumeTask', (id) => [id], nullable),
  listPlaylist: op<[url: string], Playlist>('ListPlaylist', (url) => [url]),
  listVideos: op<[], VideoItem[]>('ListVideos', none, list, true),
  // The first screenful at start; sorts "recent", "duration" and "size" only. null: an answer
  // that is no page (a shell or test double without the method).
  listVideosPage: op<[offset: number, limit: number, sort: 'recent' | 'duration' | 'size', dir: 'asc' | 'desc'], VideoPage | null>(
    'ListVideosPage',
    (offset, limit, sort, dir) => [offset, limit, sort, dir],
    (raw) => {
      const r = raw as Partial<VideoPage> | null;
      if (!r || typeof r !== 'object' || typeof r.total !== 'number' || !Array.isArray(r.videos)) return null;
      return { total: Math.max(r.videos.length, r.total), videos: r.videos };
    },
    true,
  ),
  getVideo: op<[videoId: string], VideoItem | null>('GetVideo', (id) => [id], nullable, true),
  openPlayerWindow: op<[videoId: string], void>('OpenPlayerWindow', (id) => [id, ...playerWindowFlags()], nothing),
  getVocabulary: op<[], string>('GetVocabulary', none, (raw) => (typeof raw === 'string' ? raw : ''), true),
  // With the base (the list the text was made from) the native side merges and answers the
  // stored list when it differs from the text.
  saveVocabulary: op<[json: string, base?: string], string | undefined>(
    'SaveVocabulary',
    (json, base) => (base === undefined ? [json] : [json, base]),
    (raw) => (typeof raw === 'string' && raw !== '' ? raw : undefined),
  ),
  // Every distinct word key of the library's English tracks, then each video's figures for the
  // keys the page classes as known and as due for review; `tracks` names the English track chosen
  // in the player per video id (others count the player's default track).
  /** Other videos whose English track holds the word (its keys: own and dictionary form), most recent first. */
  findWordInLibrary: op<[keys: string[], excludeVideoId: string], WordMeeting[]>(
    'FindWordInLibrary',
    (keys, exclude) => [keys, exclude, readAllSubtitleTracks()],
    list,
  ),
  getLibraryWordKeys: op<[tracks: Record<string, string>], string[]>('GetLibraryWordKeys', (tr) => [tr], list),
  getLibraryComprehension: op<[known: string[], due: string[], tracks: Record<string, string>], VideoComprehension[]>(
    'GetLibraryComprehension',
    (k, d, tr) => [k, d, tr],
    list,
  ),
  // FSRS fitted to the review history; the weights are kept (and used) only when they beat the defaults.
  fitReviewParameters: op<[], ReviewFitResult>('FitReviewParameters', none),
  getReviewParameters: op<[], StoredReviewParameters | null>('GetReviewParameters', none, nullable),
  resetReviewParameters: op<[], void>('ResetReviewParameters', none, nothing),
  // Known words from a flashcard package: the picker (null when cancelled), then one field's plain text per note.
  pickAnkiPackage: op<[], PickedAnkiPackage | null>('PickAnkiPackage', none, nullable),
  readAnkiPackageField: op<[pkg: string, noteType: number, field: number], string[]>('ReadAnkiPackageField', (p, n, f) => [p, n, f], list),
  getAuthSession: op<[], Session | null>('GetAuthSession', none, nullable, true),
  updateUserProfile: op<[nativeLanguage: string, learningLanguage: string], Session>('UpdateUserProfile', (n, l) => [n, l]),
  requestEmailCode: op<[email: string], EmailChallenge>('RequestEmailCode', (email) => [email]),
  verifyEmailCode: op<[email: string, challengeId: string, code: string], Session>('VerifyEmailCode', (e, c, code) => [e, c, code]),
  signInWithGoogle: op<[], Session>('SignInWithGoogle', none),
  cancelGoogleSignIn: op<[], void>('CancelGoogleSignIn', none, nothing),
  signOut: op<[], void>('SignOut', none, nothing),
  getAccountServer: op<[], AccountServer>('GetAccountServer', none, undefined, true),
  // Checks the address (GET /healthz) before storing it; empty goes back to the built-in server.
  setAccountServer: op<[url: string], AccountServer>('SetAccountServer', (url) => [url]),
  // Trusts a private CA (an absolute PEM file path) from the next request on; empty: the system's only.
  setAccountServerCA: op<[path: string], AccountServer>('SetAccountServerCA', (path) => [path]),
  syncVocabulary: op<[], SyncResult>('SyncVocabulary', none),
  deleteVideo: op<[videoId: string], void>('DeleteVideo', (id) => [id], nothing),
  renameVideo: op<[videoId: string, title: string], VideoItem>('RenameVideo', (id, title) => [id, title]),
  listTasks: op<[], DownloadTask[]>('ListTasks', none, list, true),
  enqueueDownload: op<[request: EnqueueInput], EnqueueResult>('EnqueueDownload', (req) => [fullEnqueueRequest(req)]),
  pickLocalVideos: op<[], number>('PickLocalVideos', none, (raw) => (typeof raw === 'number' ? raw : 0)),
  getASRStatus: op<[], ASRStatus>('GetASRStatus', none, undefined, true),
  setActiveASRModel: op<[modelId: string], ASRStatus>('SetActiveASRModel', (id) => [id]),
  setASRMirror: op<[mirror: 'huggingface' | 'hf-mirror'], ASRStatus>('SetASRMirror', (m) => [m]),
  setASRVadEnabled: op<[on: boolean], ASRStatus>('SetASRVadEnabled', (on) => [on]),
  /** 0 returns to the automatic count. */
  setASRThreads: op<[threads: number], ASRStatus>('SetASRThreads', (n) => [n]),
  downloadASRModel: op<[modelId: string], ASRStatus>('DownloadASRModel', (id) => [id]),
  cancelASRModelDownload: op<[modelId: string], void>('CancelASRModelDownload', (id) => [id], nothing),
  deleteASRModel: op<[modelId: string], ASRStatus>('DeleteASRModel', (id) => [id]),
  transcribeVideo: op<[videoId: string], VideoItem>('TranscribeVideo', (id) => [id]),
  transcribeVideoWithOptions: op<[videoId: string, options: TranscribeOptions], VideoItem>(
    'TranscribeVideoWithOptions',
    (id, o) => [id, { modelId: o.modelId ?? '', smartSegment: o.smartSegment, ...(o.language ? { language: o.language } : {}) }],
  ),
  translateVideoSubtitles: op<[videoId: string, targetLang?: string], VideoItem>('TranslateVideoSubtitles', (id, target) => [
    id,
    target ?? currentTranslationTarget(),
  ]),
  /** Ends the video's translation run; the run's call then fails with "翻译已取消". */
  cancelTranslation: op<[videoId: string], boolean>('CancelTranslation', (id) => [id], (raw) => raw === true),
  /** Ends the video's transcription run; the run's call then fails with "语音识别已取消". */
  cancelTranscription: op<[videoId: string], boolean>('CancelTranscription', (id) => [id], (raw) => raw === true),
  /** The video's running transcription as far as it got; null when none runs. */
  getTranscriptionPartial: op<[videoId: string], TranscriptionPartial | null>('GetTranscriptionPartial', (id) => [id], nullable, true),
  getTranslationSettings: op<[], TranslationSettings>('GetTranslationSettings', none, undefined, true),
  saveTranslationSettings: op<[settings: TranslationSettings], TranslationSettings>('SaveTranslationSettings', (s) => [s]),
  importVideoSubtitle: op<[videoId: string, language?: string], VideoItem | null>(
    'ImportVideoSubtitle',
    (id, lang = '') => [id, lang],
    nullable,
  ),
  listAIProviders: op<[], ProviderConfig[]>('ListAIProviders', none, list, true),
  /** Whether any enabled provider can translate; answers without sending keys. */
  hasUsableAIProvider: op<[], boolean>('HasUsableAIProvider', none, (raw) => raw === true),
  saveAIProvider: op<[input: ProviderUpdateInput], ProviderConfig[]>('SaveAIProvider', (input) => [input], list),
  testAIProviderConnection: op<[providerId: string], ConnectionTestResult>('TestAIProviderConnection', (id) => [id]),
  fetchAIProviderModels: op<[providerId: string], string[]>('FetchAIProviderModels', (id) => [id], list),
  cancelDownload: op<[taskId: string], void>('CancelDownload', (id) => [id], nothing),
  deleteTask: op<[taskId: string], void>('DeleteTask', (id) => [id], nothing),
  clearInactiveTasks: op<[], void>('ClearInactiveTasks', none, nothing),
  lookupRemoteDictionary: op<[word: string, dictionaryLanguage: string], RemoteDictionaryEntry | null>(
    'LookupRemoteDictionary',
    (w, l) => [w, l],
    nullable,
  ),
  syncDictionaryPackage: op<[dictionaryLanguage: string, force?: boolean], DictionarySyncResult>(
    'SyncDictionaryPackage',
    (l, force = false) => [l, force],
  ),
  setPlayerAspectRatio: op<[width: number, height: number], void>('SetPlayerAspectRatio', (w, h) => [w, h], nothing),
  openLibraryFolder: op<[], void>('OpenLibraryFolder', none, nothing),
  chooseLibraryFolder: op<[], RuntimeInfo | null>('ChooseLibraryFolder', none, nullable),
  resetLibraryFolder: op<[], RuntimeInfo>('ResetLibraryFolder', none),
  openVideoFolder: op<[videoId: string], void>('OpenVideoFolder', (id) => [id], nothing),
  exportAnkiPackage: op<[keys: string[], options?: AnkiExportOptions], AnkiPackageResult>('ExportAnkiPackage', (keys, options = {}) => [keys, options]),
  pushToAnki: op<[keys: string[], options?: AnkiExportOptions], AnkiPushResult>('PushToAnki', (keys, options = {}) => [keys, options]),
  exportVocabularyFile: op<[format: 'csv' | 'json'], { path: string }>('ExportVocabularyFile', (format) => [format]),
  openExportedFile: op<[path: string], void>('OpenExportedFile', (path) => [path], nothing),
  openExportFolder: op<[], void>('OpenExportFolder', none, nothing),
  /** The learner's recording (a data: URL) as the active speech model hears it, in English. */
  transcribeRecording: op<[requestId: string, audio: string], { text: string; model: string }>('TranscribeRecording', (id, audio) => [id, audio]),
  cancelRecordingTranscription: op<[requestId: string], boolean>('CancelRecordingTranscription', (id) => [id], (raw) => raw === true),
  getWordMoment: op<[key: string], WordMoment | null>('GetWordMoment', (key) => [key], nullable),
  explainLine: op<[requestId: string, request: ExplainLineRequest], { requestId: string; text: string }>('ExplainLine', (id, req) => [id, req]),
  getAppUpdateState: op<[], UpdateState>('GetAppUpdateState', none, undefined, true),
  checkAppUpdate: op<[force?: boolean], UpdateState>('CheckAppUpdate', (force = true) => [force]),
  downloadAppUpdate: op<[], UpdateState>('DownloadAppUpdate', none),
  cancelAppUpdateDownload: op<[], void>('CancelAppUpdateDownload', none, nothing),
  installAppUpdate: op<[], void>('InstallAppUpdate', none, nothing),
  setAutoCheckAppUpdates: op<[enabled: boolean], UpdateState>('SetAutoCheckAppUpdates', (on) => [on]),
  openAppUpdateDownloadPage: op<[], void>('OpenAppUpdateDownloadPage', none, nothing),
  restartAppAfterUpdate: op<[], void>('RestartAppAfterUpdate', none, nothing),
} as const;

export type Operations = typeof operations;
export type OperationName = keyof Operations;
export type OpArgs<K extends OperationName> = Operations[K] extends Operation<infer A, unknown> ? A : never;
// Inferred from `decode` alone: matching the whole operation against `unknown[]` arguments fails for
// any operation that takes arguments (its `args` cannot accept `unknown[]`), which gave `never`.
export type OpResult<K extends OperationName> = Operations[K] extends { decode: (raw: unknown) => infer R } ? R : never;
